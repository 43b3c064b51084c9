#pragma once
// The texts the library reports about itself.

inline constexpr char kLibraryVersionText[] = "5.1.9";
inline constexpr char kLibraryVendorText[] = "Korvel Inc.";

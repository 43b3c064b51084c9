#pragma once
// A whole file as text, byte for byte (no newline translation), and back.
#include <filesystem>
#include <string>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);
// Replaces the file's contents with `text`; false when it cannot be written.
bool WriteText(const std::filesystem::path& path, const std::string& text);

}  // namespace testsupport

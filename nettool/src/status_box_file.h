#pragma once
// Which format the status box is saved in, from the name the user gave: the first occurrence
// of ".txt", ".html" or ".odf" (any letter case) must end the name.
#include <string>

// Qt's writer format ("plaintext", "HTML", "ODF"), or "" for any other ending.
std::string StatusBoxFormatForName(const std::string& name);

#pragma once
// The files the test application writes for the operator (test reports, encoder traces) never
// replace an earlier one: each is created at a name that nothing holds yet.
#include <string>
#include <string_view>

namespace testapp {

struct NewFile {
  int fd = -1;       // open for writing; -1 when no file was created
  std::string path;  // the name created, or the first one tried when none was
  int error = 0;     // the errno of the failure
};

// Creates `folder`/`base``extension` exclusively; when that name is taken, " (2)", " (3)" and
// so on up to " (999)" go before the extension. Paths are bytes, as the environment and the
// record give them, whatever the locale.
NewFile CreateNumberedFile(const std::string& folder, const std::string& base, std::string_view extension);

}  // namespace testapp

/*
 * Turns INF text into sections of keyed, comma-separated lines and answers lookups on them.
 * ParseInf works in two passes: the first strips comments, cuts each line at its '=' and commas
 * outside quotes and files it under the current section; the second replaces %name% in keys and
 * fields, since the strings section may come after the lines that use it. Quotes have to last
 * until the fields are split, because they protect ';', '=' and ','. The lookups return pointers
 * into the parsed data, so an InfFile must stay alive and unchanged while they are in use.
 */
#include "setupapi/inf_file.h"

#include "platform/setupapi.h"
#include "setupapi/store.h"

namespace platform::driverstore {
namespace {

// The line without its comment; quotes are kept for the field split.
std::string StripComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    // A doubled quote flips the state twice and so leaves it as it was.
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) return std::string(line.substr(0, i));
  }
  return std::string(line);
}

// Splits at `separator` outside quotes; each part trimmed, its quotes taken off ("" is a quote).
std::vector<std::string> SplitFields(std::string_view text, char separator, size_t limit = 0) {
  // The text a, "b ""c"", d" , e gives three fields: a, then b "c", d with its comma kept, then e.
  std::vector<std::string> fields;
  std::string current;
  bool quoted = false;
  bool sawQuote = false;
  const auto finish = [&] {
    fields.push_back(sawQuote ? current : Trim(current));
    current.clear();
    sawQuote = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';
        ++i;
        continue;
      }
      // Blanks before the opening quote go here, because finish leaves a quoted field untrimmed to
      // keep the blanks inside its quotes.
      if (!quoted && !sawQuote) current = Trim(current);
      quoted = !quoted;
      sawQuote = true;
      continue;
    }
    if (c == separator && !quoted && (limit == 0 || fields.size() + 1 < limit)) {
      finish();
      continue;
    }
    if (sawQuote && !quoted && (c == ' ' || c == '\t')) continue;
    current += c;
  }
  // Runs for empty text too, so the result has at least one field, and a trailing comma adds an
  // empty one.
  finish();
  return fields;
}

// The position of '=' outside quotes, npos when none.
size_t FindEquals(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '=' && !quoted) return i;
  }
  return std::string_view::npos;
}

// With Mfg = Tool, "%Mfg% 100%%" becomes "Tool 100%". Replaced text is not scanned again, and of
// several lines with the same key the last one counts.
std::string Substitute(const std::string& text, const InfSection* strings) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const size_t end = text.find('%', i + 1);
    if (end == std::string::npos) {
      out += text.substr(i);
      break;
    }
    const std::string name = text.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out += '%';
    } else {
      const InfLine* found = nullptr;
      if (strings != nullptr)
        for (const InfLine& line : strings->lines)
          if (EqualNoCase(line.key, name) && !line.fields.empty()) found = &line;
      // Folder ids such as %12% are left for the directive that uses them.
      out += found != nullptr ? found->fields.front() : text.substr(i, end - i + 1);
    }
    i = end;
  }
  return out;
}

}  // namespace

std::vector<const InfLine*> InfSection::LinesWithKey(std::string_view key) const {
  std::vector<const InfLine*> found;
  for (const InfLine& line : lines)
    if (EqualNoCase(line.key, key)) found.push_back(&line);
  return found;
}

const InfSection* InfFile::Find(std::string_view name) const {
  for (const InfSection& section : sections)
    if (EqualNoCase(section.name, name)) return &section;
  return nullptr;
}

bool InfFile::IsWin4Style() const {
  const InfSection* version = Find("Version");
  if (version == nullptr) return false;
  for (const InfLine* line : version->LinesWithKey("Signature"))
    if (!line->fields.empty() &&
        (EqualNoCase(line->fields[0], "$Windows NT$") || EqualNoCase(line->fields[0], "$Chicago$")))
      return true;
  return false;
}

DWORD ParseInf(std::string_view text, InfFile* inf, unsigned* errorLine) {
  InfFile parsed;
  InfSection* current = nullptr;
  unsigned number = 0;
  for (const std::string& raw : SplitLines(text)) {
    ++number;
    const std::string line = Trim(StripComment(raw));
    if (line.empty()) continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close == std::string::npos) {
        if (errorLine != nullptr) *errorLine = number;
        return ERROR_EXPECTED_SECTION_NAME;
      }
      const std::string name = Trim(std::string_view(line).substr(1, close - 1));
      // A repeated section name continues the section already stored, so Find meets one section
      // per name.
      current = nullptr;
      for (InfSection& section : parsed.sections)
        if (EqualNoCase(section.name, name)) current = &section;
      if (current == nullptr) {
        parsed.sections.push_back(InfSection{name, {}});
        // Taken anew after push_back, which may move the sections and leave older pointers
        // dangling.
        current = &parsed.sections.back();
      }
      continue;
    }
    if (current == nullptr) {
      if (errorLine != nullptr) *errorLine = number;
      return ERROR_EXPECTED_SECTION_NAME;
    }
    InfLine entry;
    entry.number = number;
    const size_t equals = FindEquals(line);
    if (equals != std::string::npos) {
      // Splitting at '\0' only trims the key and takes its quotes off; commas in it stay.
      const std::vector<std::string> key = SplitFields(std::string_view(line).substr(0, equals), '\0');
      entry.key = key.empty() ? std::string() : key.front();
      entry.fields = SplitFields(std::string_view(line).substr(equals + 1), ',');
    } else {
      entry.fields = SplitFields(line, ',');
    }
    current->lines.push_back(std::move(entry));
  }
  // Strings are substituted once every section is known, [Strings] itself left as written.
  const InfSection* strings = nullptr;
  for (const InfSection& section : parsed.sections)
    if (EqualNoCase(section.name, "Strings")) strings = &section;
  for (InfSection& section : parsed.sections) {
    if (&section == strings) continue;
    for (InfLine& entry : section.lines) {
      entry.key = Substitute(entry.key, strings);
      // Fields are split already, so a comma inside a replaced string does not start a new field.
      for (std::string& field : entry.fields) field = Substitute(field, strings);
    }
  }
  *inf = std::move(parsed);
  return 0;
}

}  // namespace platform::driverstore

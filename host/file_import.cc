/*
 * Reads description files in two formats into maps keyed by upper-case name, and imports a
 * directory's plain files into one file area. ImportFiles picks the area from the settings and
 * moves into the data directory, so the area's relative directory resolves there. It then opens
 * the store and gathers descriptions, DESCRIPT.ION first. Each entry, in name order, is copied
 * unless the import is in place, then listed with AddFileEntry. Every skipped file is printed with
 * its reason.
 */
#include "host/file_import.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/file_entry.h"
#include "host/file_names.h"
#include "host/file_transfer.h"
#include "platform/clock.h"
#include "recstore.h"

namespace host {
namespace fs = std::filesystem;
namespace {

constexpr int16_t kImportDatabaseFiles = 8;
constexpr size_t kDescriptionMax = 2000;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Strips blanks, tabs and CRs from both ends: "  fast modem \r" gives "fast modem"; an all-blank
// line gives "".
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Printable characters only: the description is shown to callers.
std::string Printable(const std::string& s) {
  std::string out;
  for (char c : s) out.push_back(static_cast<unsigned char>(c) < ' ' || c == 127 ? ' ' : c);
  return out;
}

// Creates the map entry even for empty text, so a name listed without a description still gets an
// entry, empty. A line is kept whole or not at all: one that would bring the description to
// kDescriptionMax or more is dropped, while a shorter later line may still fit.
void Append(std::map<std::string, std::string>* out, const std::string& name, const std::string& text) {
  std::string& d = (*out)[Upper(name)];
  const std::string line = Printable(Trimmed(text));
  if (!line.empty() && d.size() + line.size() < kDescriptionMax) d += line + "\r\n";
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The directory's description file of that name, whatever its letter case.
std::string DescriptionFile(const fs::path& dir, const char* name) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    // Compares upper-cased names, so descript.ion matches too, and the first match in iteration
    // order is read. A missing or unreadable directory yields "".
    if (Upper(e.path().filename().string()) == name && e.is_regular_file(ec)) return ReadAll(e.path());
  }
  return "";
}

}  // namespace

std::map<std::string, std::string> ReadFilesBbs(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // A line starting with a blank, tab or '|' continues the last named file. Its leading blanks,
    // then one '|', are removed and the rest is appended; such lines before any named line are
    // dropped.
    if (line[0] == ' ' || line[0] == '\t' || line[0] == '|') {
      const size_t bar = line.find_first_not_of(" \t");
      std::string rest = bar == std::string::npos ? "" : line.substr(bar);
      if (!rest.empty() && rest[0] == '|') rest.erase(0, 1);
      if (!last.empty()) Append(&out, last, rest);
      continue;
    }
    const size_t blank = line.find_first_of(" \t");
    // The name runs to the first blank or tab; with neither, the whole line is the name.
    last = line.substr(0, blank);
    Append(&out, last, blank == std::string::npos ? "" : line.substr(blank));
  }
  return out;
}

std::map<std::string, std::string> ReadDescriptIon(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string name, rest;
    // A quoted name may hold blanks; a line with no closing quote is skipped.
    if (!line.empty() && line[0] == '"') {
      const size_t close = line.find('"', 1);
      if (close == std::string::npos) continue;
      name = line.substr(1, close - 1);
      rest = line.substr(close + 1);
    } else {
      const size_t blank = line.find_first_of(" \t");
      name = line.substr(0, blank);
      rest = blank == std::string::npos ? "" : line.substr(blank);
    }
    if (!name.empty()) Append(&out, name, rest);
  }
  return out;
}

int ImportFiles(const Settings& settings, const std::string& data_dir, int area_number, const std::string& dir) {
  std::error_code ec;
  // Made absolute before the chdir below, so a relative DIR names a directory under the one the
  // import was started in.
  const fs::path from = fs::absolute(dir, ec);
  if (ec || !fs::is_directory(from, ec)) {
    fprintf(stderr, "%s is not a directory\n", dir.c_str());
    return 2;
  }
  AreaSetting area(1, "Files");
  const auto found = std::find_if(settings.file_areas.begin(), settings.file_areas.end(),
                                  [&](const AreaSetting& a) { return a.number == area_number; });
  if (found != settings.file_areas.end()) {
    area = *found;
  } else if (!settings.file_areas.empty() || area_number != 1) {
    fprintf(stderr, "there is no file area %d in the configuration\n", area_number);
    return 2;
  }
  fs::create_directories(data_dir, ec);
  std::string error;
  // AreaDirectory is relative, so it is made only after the chdir into the data directory.
  if (chdir(data_dir.c_str()) != 0 || !EnsureAreaDirectory(area, &error)) {
    fprintf(stderr, "cannot use the data directory %s %s\n", data_dir.c_str(), error.c_str());
    return 2;
  }
  int16_t handle = -1;
  if (RSSYNCMODE(settings.store_durability) != 0 || UDBINIT(kImportDatabaseFiles) != 0 ||
      FDBOPEN(nullptr, static_cast<int16_t>(area.number), 1, &handle) != 0) {
    fprintf(stderr, "cannot open the file database of area %d\n", area.number);
    return 2;
  }
  std::map<std::string, std::string> descriptions = ReadDescriptIon(DescriptionFile(from, "DESCRIPT.ION"));
  // merge moves only names not yet in the map, so DESCRIPT.ION wins when both files describe a
  // name.
  descriptions.merge(ReadFilesBbs(DescriptionFile(from, "FILES.BBS")));
  const fs::path to_dir = fs::absolute(AreaDirectory(area), ec);
  const bool in_place = fs::equivalent(from, to_dir, ec);
  std::vector<fs::directory_entry> entries;
  for (const fs::directory_entry& e : fs::directory_iterator(from, ec)) {
    const std::string upper = Upper(e.path().filename().string());
    if (upper != "FILES.BBS" && upper != "DESCRIPT.ION") entries.push_back(e);
  }
  // Sorted by path, so files get numbers in name order, since AddFileEntry numbers each entry
  // after the last.
  std::sort(entries.begin(), entries.end());
  int listed = 0, failed = 0;
  for (const fs::directory_entry& entry : entries) {
    const fs::path& file = entry.path();
    const std::string original = file.filename().string();
    const std::optional<std::string> name = CheckedFileName(original);
    FileRecord existing{};
    // A folder is not taken, nor a link: its file lies elsewhere, and a
    // listed link would hand callers whatever it points to.
    if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) {
      printf("skipped %s: not a plain file\n", original.c_str());
      continue;
    }
    if (!name) {
      printf("skipped %s: not a name callers can be given\n", original.c_str());
      continue;
    }
    if (FDBFIND(&existing, 0, name->c_str(), kFileByName, kFindEqual, handle) == 0) {
      printf("skipped %s: already listed\n", name->c_str());
      continue;
    }
    const std::optional<fs::path> target = PathInside(to_dir, *name);
    // copy_options::none refuses to replace a file already in the area directory.
    if (!in_place && (!target || !fs::copy_file(file, *target, fs::copy_options::none, ec))) {
      printf("skipped %s: cannot be copied (%s)\n", name->c_str(), ec ? ec.message().c_str() : "exists");
      ++failed;
      continue;
    }
    const auto d = descriptions.find(Upper(*name));
    const std::string description = d == descriptions.end() ? "" : d->second;
    if (AddFileEntry(handle, *name, fs::file_size(file, ec), description, platform::Now(), false) != 0) {
      printf("skipped %s: cannot be listed\n", name->c_str());
      ++failed;
      continue;
    }
    printf("listed %s\n", name->c_str());
    ++listed;
  }
  FDBCLOSE(handle);
  printf("%d files listed in file area %d (%s)\n", listed, area.number, area.name.c_str());
  // Only copy and listing failures set status 1; files skipped as not plain, badly named or
  // already listed do not.
  return failed == 0 ? 0 : 1;
}

}  // namespace host

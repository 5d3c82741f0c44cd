// Moving files in a file area: downloads (a batch of listed files sent with
// ZMODEM, YMODEM or XMODEM by sz), uploads (received by rz into the line's
// quarantine folder, named safely, described and listed), and the sysop's
// review of uploads held back from callers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/caller_prompts.h"
#include "host/services.h"

namespace host {

// A file area as the file menu has it open.
struct FileAreaView {
  BoardServices& board;
  const CallerLine& line;
  CallerPrompts& io;
  const AreaSetting& area;
  int16_t handle;  // the area's open file database
  bool sysop;
};

// The area's directory: the configured one, else files/NNN under the data
// directory (the board's working directory).
std::filesystem::path AreaDirectory(const AreaSetting& area);
// Creates it when missing; false (with the reason) when it cannot be.
bool EnsureAreaDirectory(const AreaSetting& area, std::string* error);

void DownloadFiles(const FileAreaView& view);
void UploadFiles(const FileAreaView& view);
// The sysop releases uploads held for review, one by one.
void ReviewUploads(const FileAreaView& view);

}  // namespace host

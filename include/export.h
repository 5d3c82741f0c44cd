// Marks the functions a shared library exports. The libraries are built with
// hidden visibility, so only what carries this mark appears in their dynamic
// symbol tables; everything else stays internal to the library.
#pragma once

#define BBS_EXPORT __attribute__((visibility("default")))

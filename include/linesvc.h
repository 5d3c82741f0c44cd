// LINESVC: the line-services library. Every operation that concerns a caller
// takes the caller's line block, last. Results are 16-bit; nothing throws.
#pragma once

#include <cstdint>

#include "export.h"
#include "records.h"

extern "C" {

// Input queues and character input.
BBS_EXPORT int16_t SERINPUTREADY(LineBlock* lineBlock);
BBS_EXPORT int16_t SERPEEKBUF(LineBlock* lineBlock);
BBS_EXPORT int16_t SERREADC(LineBlock* lineBlock);

// Time strings and bit sets.
BBS_EXPORT int16_t TIMESTRING(char* text, int32_t when, int16_t format);
BBS_EXPORT int16_t UNIXTODOS(int32_t when, CalendarDate* date, ClockTime* clock);
BBS_EXPORT int16_t UURDBIT(int16_t bit, void* set);
BBS_EXPORT int16_t UU0BIT(int16_t bit, void* set);
BBS_EXPORT int16_t UU1BIT(int16_t bit, void* set);

// Session supervision: time limits, the page queue and sysop chat.
// USEADDPAGE and the locate functions take the first line block of the array
// (line 0) as `lines`; the locate functions rewrite `name` in place.
BBS_EXPORT int16_t USETM(LineBlock* lineBlock);
BBS_EXPORT int16_t USEADDPAGE(char* text, int16_t line, int16_t kind, LineBlock* sender, LineBlock* lines);
BBS_EXPORT int16_t USEDISPLAYPAGE(LineBlock* lineBlock);
BBS_EXPORT int16_t USELOCATEUSER(char* name, LineBlock* lines);
BBS_EXPORT int16_t USELOCATECLOSEST(char* name, LineBlock* lines);
BBS_EXPORT int16_t USEENTERSYSOPCHAT(LineBlock* lineBlock);
// Serial port control. SERCOMOPEN and SERCOMCLOSE take no line block;
// SERINITCOMM2 takes it first.
BBS_EXPORT uint16_t SERCOMOPEN(int16_t* rcOut, const char* deviceName);
BBS_EXPORT int16_t SERCOMCLOSE(uint16_t handle);
BBS_EXPORT int16_t SERINITCOMM2(LineBlock* lineBlock, uint16_t speed, char parity, int16_t dataBits,
                     int16_t stopBits);
BBS_EXPORT int16_t SERSETSPEED(uint16_t speed, LineBlock* lineBlock);
BBS_EXPORT int16_t SERSETDTR(LineBlock* lineBlock);
BBS_EXPORT int16_t SERSETXON(int16_t enable, uint16_t readTimeout, LineBlock* lineBlock);
BBS_EXPORT int16_t SERSIMULATEXON(LineBlock* lineBlock);
BBS_EXPORT int16_t SERCONNECTED(LineBlock* lineBlock);
BBS_EXPORT int16_t SERCLEARQUEUE(LineBlock* lineBlock);
BBS_EXPORT int16_t SERREADCOM(LineBlock* lineBlock);
BBS_EXPORT int16_t SERWRITECOM(int16_t ch, LineBlock* lineBlock);
BBS_EXPORT int16_t SERREADBLOCK(void* buffer, int16_t length, LineBlock* lineBlock);
BBS_EXPORT int16_t SERWRITEBLOCK(const void* buffer, int16_t length, LineBlock* lineBlock);
BBS_EXPORT int16_t SERTHREADCTL(int16_t mode, LineBlock* lineBlock);
BBS_EXPORT int16_t SERWRITECOMCMD(const char* command, int16_t timeout, LineBlock* lineBlock);
BBS_EXPORT int16_t SERGETMODEMRESP(int16_t timeout, LineBlock* lineBlock);

// Unformatted output to the serial port only.
BBS_EXPORT int16_t SERWRITEC(int16_t ch, LineBlock* lineBlock);
BBS_EXPORT int16_t SERWRITENE(const char* text, LineBlock* lineBlock);

// Output path and paging. `text` of OUTPUTALL, OUTPUTCOM and OUTPUTSCREEN is
// `length` bytes, not NUL-terminated; the others take NUL-terminated text.
BBS_EXPORT int16_t OUTPUTALL(const char* text, int16_t length, LineBlock* lineBlock);
BBS_EXPORT uint16_t OUTPUTCOM(const char* text, int16_t length, LineBlock* lineBlock);
BBS_EXPORT int16_t OUTPUTSCREEN(const char* text, int16_t length, LineBlock* lineBlock);
BBS_EXPORT int16_t SERWRITE(const char* text, LineBlock* lineBlock);
BBS_EXPORT int16_t SERCOLORWRITE(const char* text, int16_t colour, LineBlock* lineBlock);
BBS_EXPORT int16_t SERWRITECE(int16_t ch, LineBlock* lineBlock);
BBS_EXPORT int16_t SERPAUSE(LineBlock* lineBlock);
BBS_EXPORT int16_t SERCHECKPAUSE(LineBlock* lineBlock);
BBS_EXPORT int16_t SERMULTICOLWRITE(const char* text, int16_t open, int16_t close, int16_t outer,
                         int16_t inner, LineBlock* lineBlock);

// Terminal control.
BBS_EXPORT int16_t TRMCOLOR(int16_t colour, LineBlock* lineBlock);
BBS_EXPORT int16_t TRMCLRSCR(LineBlock* lineBlock);
BBS_EXPORT int16_t TRMPOSN(int16_t column, int16_t row, LineBlock* lineBlock);
BBS_EXPORT int16_t TRMDOWN(int16_t count, LineBlock* lineBlock);
BBS_EXPORT int16_t TRMCLEAREOL(LineBlock* lineBlock);
BBS_EXPORT int16_t TRMBEEP(LineBlock* lineBlock);

// Console screen primitives. Columns 1-80 and rows 1-25; rectangles are
// left, top, right, bottom, inclusive. Saved regions hold 2 bytes per cell
// (character, attribute), row after row. SCRGETSTR upper-cases `mode` in
// place.
BBS_EXPORT int16_t SCRON(void);
BBS_EXPORT int16_t SCROFF(void);
BBS_EXPORT int16_t SCRSCREENMODE(int16_t mode, Sem32* semaphore);
BBS_EXPORT int16_t SCRCURSON(void);
BBS_EXPORT int16_t SCRCURSOFF(void);
BBS_EXPORT int16_t SCRCLEAR(int16_t attribute, int16_t showCursor);
BBS_EXPORT int16_t SCRSAVEREGION(void* buffer, int16_t left, int16_t top, int16_t right, int16_t bottom);
BBS_EXPORT int16_t SCRRESTOREREGION(const void* buffer, int16_t left, int16_t top, int16_t right, int16_t bottom);
BBS_EXPORT uint16_t SCRGOTOXY(int16_t column, int16_t row);
BBS_EXPORT int16_t SCRWHEREXY(int16_t* column, int16_t* row);
BBS_EXPORT int16_t SCRWRITE(int16_t column, int16_t row, int16_t attribute, const char* text);
BBS_EXPORT int16_t SCRGETKEY(uint16_t keyboard);
BBS_EXPORT int16_t SCRGETSTR(uint16_t keyboard, char* buffer, int16_t maxLength, int16_t attribute,
                  const char* mode, int16_t* position);
BBS_EXPORT int16_t SCRPOPUP(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t attribute,
                 int16_t style);
BBS_EXPORT int16_t SCRSHADOW(int16_t left, int16_t top, int16_t right, int16_t bottom);

// Sysop status display.
BBS_EXPORT int16_t SCRINIT(GisRecord* gis);
BBS_EXPORT int16_t SCRREDRAW(int16_t full);
BBS_EXPORT int16_t SCRSTATUSER(int16_t line, const char* name, const char* status);
BBS_EXPORT int16_t SCRMESSAGE(const char* text);
BBS_EXPORT int16_t SCRDISPLAYMESSAGE(void);
BBS_EXPORT int16_t SCRDISPLAYSTAT(void);
BBS_EXPORT int16_t SCRERRORMESSAGE(uint16_t keyboard, int16_t top, const char* title, const char* message);

// Line selection.
BBS_EXPORT int16_t SCRSELECTUSER2(uint16_t keyboard, int16_t first, int16_t last, const char* title);
BBS_EXPORT int16_t SCRSELECTUSER(uint16_t keyboard);
// Line input and prompts.
BBS_EXPORT int16_t SERREADLN(char* buffer, int16_t maxLength, int16_t idleLimit, int16_t echo,
                  LineBlock* lineBlock);
BBS_EXPORT int16_t SERGETSTR(char* buffer, int16_t length, LineBlock* lineBlock);
BBS_EXPORT int16_t SERPROMPT(const char* text, int16_t colour, LineBlock* lineBlock);
BBS_EXPORT int16_t SERMULTICOLPROMPT(const char* text, int16_t open, int16_t close, int16_t outer,
                          int16_t inner, LineBlock* lineBlock);

// Stacked commands and fields. `out` must hold `length` + 2 bytes.
BBS_EXPORT int16_t SERPARSECMD(char* out, int16_t length, int16_t fieldMode, LineBlock* lineBlock);
BBS_EXPORT int16_t SERGETCMD(char* out, int16_t length, LineBlock* lineBlock);
BBS_EXPORT int16_t SERGETICMD(char* out, int16_t length, LineBlock* lineBlock);
BBS_EXPORT int16_t SERGETFIELD(char* out, int16_t length, LineBlock* lineBlock);
BBS_EXPORT int16_t SERGETCOLORFIELD(char* out, int16_t length, int16_t colour, LineBlock* lineBlock);
// `text` loses its trailing blanks in place.
BBS_EXPORT int16_t SERLOADCMDBUF(char* text, int16_t mode, LineBlock* lineBlock);

// Text line lists. Lists and text buffers are owned by the caller, who
// gives them back only through FREELNTYPE and FREETXTBUFF.
BBS_EXPORT int16_t FILETOLNTYPE(LNTYPE** listOut, const char* fileName, int16_t maxLength, int16_t maxLines,
                     int16_t allowEscape, int16_t* status, int16_t* lineCount);
BBS_EXPORT int16_t LNTYPETOTXT(int16_t* lineCount, int16_t* length, LNTYPE* list, char** textOut);
BBS_EXPORT int16_t FREELNTYPE(LNTYPE* list);
BBS_EXPORT int16_t FREETXTBUFF(char* text);

// The line editor. LINEEDIT writes a new message: 0 saved (`listOut` holds
// it), 1 nothing entered, 2 discarded (`listOut` null either way). LNEDIT
// runs the menu on a list; `lineCount` comes back 0 when the text is to be
// discarded, and `listOut` always receives the current head.
BBS_EXPORT int16_t LINEEDIT(LNTYPE** listOut, int16_t maxLines, LineBlock* lineBlock);
BBS_EXPORT int16_t LNEDIT(LNTYPE** listOut, LNTYPE* list, int16_t maxLines, int16_t pendingCommand,
               int16_t* lineCount, LineBlock* lineBlock);

}  // extern "C"

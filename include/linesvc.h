// LINESVC: the line-services library. Every operation that concerns a caller
// takes the caller's line block, last. Results are 16-bit; nothing throws.
#pragma once

#include <cstdint>

#include "records.h"

extern "C" {

// Input queues and character input.
int16_t SERINPUTREADY(LineBlock* lineBlock);
int16_t SERPEEKBUF(LineBlock* lineBlock);
int16_t SERREADC(LineBlock* lineBlock);

// Time strings and bit sets.
int16_t TIMESTRING(char* text, int32_t when, int16_t format);
int16_t UNIXTODOS(int32_t when, CalendarDate* date, ClockTime* clock);
int16_t UURDBIT(int16_t bit, void* set);
int16_t UU0BIT(int16_t bit, void* set);
int16_t UU1BIT(int16_t bit, void* set);

// Session supervision: time limits, the page queue and sysop chat.
// USEADDPAGE and the locate functions take the first line block of the array
// (line 0) as `lines`; the locate functions rewrite `name` in place.
int16_t USETM(LineBlock* lineBlock);
int16_t USEADDPAGE(char* text, int16_t line, int16_t kind, LineBlock* sender, LineBlock* lines);
int16_t USEDISPLAYPAGE(LineBlock* lineBlock);
int16_t USELOCATEUSER(char* name, LineBlock* lines);
int16_t USELOCATECLOSEST(char* name, LineBlock* lines);
int16_t USEENTERSYSOPCHAT(LineBlock* lineBlock);
// Serial port control. SERCOMOPEN and SERCOMCLOSE take no line block;
// SERINITCOMM2 takes it first.
uint16_t SERCOMOPEN(int16_t* rcOut, const char* deviceName);
int16_t SERCOMCLOSE(uint16_t handle);
int16_t SERINITCOMM2(LineBlock* lineBlock, uint16_t speed, char parity, int16_t dataBits,
                     int16_t stopBits);
int16_t SERSETSPEED(uint16_t speed, LineBlock* lineBlock);
int16_t SERSETDTR(LineBlock* lineBlock);
int16_t SERSETXON(int16_t enable, uint16_t readTimeout, LineBlock* lineBlock);
int16_t SERSIMULATEXON(LineBlock* lineBlock);
int16_t SERCONNECTED(LineBlock* lineBlock);
int16_t SERCLEARQUEUE(LineBlock* lineBlock);
int16_t SERREADCOM(LineBlock* lineBlock);
int16_t SERWRITECOM(int16_t ch, LineBlock* lineBlock);
int16_t SERREADBLOCK(void* buffer, int16_t length, LineBlock* lineBlock);
int16_t SERWRITEBLOCK(const void* buffer, int16_t length, LineBlock* lineBlock);
int16_t SERTHREADCTL(int16_t mode, LineBlock* lineBlock);
int16_t SERWRITECOMCMD(const char* command, int16_t timeout, LineBlock* lineBlock);
int16_t SERGETMODEMRESP(int16_t timeout, LineBlock* lineBlock);

// Unformatted output to the serial port only.
int16_t SERWRITEC(int16_t ch, LineBlock* lineBlock);
int16_t SERWRITENE(const char* text, LineBlock* lineBlock);

// Output path and paging. `text` of OUTPUTALL, OUTPUTCOM and OUTPUTSCREEN is
// `length` bytes, not NUL-terminated; the others take NUL-terminated text.
int16_t OUTPUTALL(const char* text, int16_t length, LineBlock* lineBlock);
uint16_t OUTPUTCOM(const char* text, int16_t length, LineBlock* lineBlock);
int16_t OUTPUTSCREEN(const char* text, int16_t length, LineBlock* lineBlock);
int16_t SERWRITE(const char* text, LineBlock* lineBlock);
int16_t SERCOLORWRITE(const char* text, int16_t colour, LineBlock* lineBlock);
int16_t SERWRITECE(int16_t ch, LineBlock* lineBlock);
int16_t SERPAUSE(LineBlock* lineBlock);
int16_t SERCHECKPAUSE(LineBlock* lineBlock);
int16_t SERMULTICOLWRITE(const char* text, int16_t open, int16_t close, int16_t outer,
                         int16_t inner, LineBlock* lineBlock);

// Terminal control.
int16_t TRMCOLOR(int16_t colour, LineBlock* lineBlock);
int16_t TRMCLRSCR(LineBlock* lineBlock);
int16_t TRMPOSN(int16_t column, int16_t row, LineBlock* lineBlock);
int16_t TRMDOWN(int16_t count, LineBlock* lineBlock);
int16_t TRMCLEAREOL(LineBlock* lineBlock);
int16_t TRMBEEP(LineBlock* lineBlock);

}  // extern "C"

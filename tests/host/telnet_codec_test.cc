/*
 * Exercises a telnet codec that sits between a caller's connection and a line. Greeting returns
 * the codec's opening offers and requests, and the later answers depend on them, so each
 * negotiating test calls it first. FromCaller splits each read into bytes for the line and replies
 * for the caller. ToCaller encodes the line's output, and set_utf8 switches both directions
 * between code page bytes and UTF-8.
 */
#include "host/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace host::telnet;

// Takes ints so that option codes and 255 can be listed directly, each narrowed to one char.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

struct Exchange {
  std::string to_line, to_caller;
};

// Gathers both outputs of a single FromCaller call into empty strings, so every Exchange shows
// only what that one read produced.
Exchange Feed(host::TelnetCodec& codec, const std::string& in) {
  Exchange e;
  codec.FromCaller(in, &e.to_line, &e.to_caller);
  return e;
}

TEST(TelnetCodec, GreetingOffersEchoGoAheadSuppressionAndBinary) {
  host::TelnetCodec codec;
  EXPECT_EQ(codec.Greeting(), Bytes({kIac, kWill, kOptEcho, kIac, kWill, kOptSga, kIac, kWill,
                                     kOptBinary, kIac, kDo, kOptSga, kIac, kDo, kOptBinary}));
}

// Confirmations of what the greeting offered or asked for get no reply. Options it did not offer
// are refused, and a repeated request is refused only once: option 31 sent twice yields a single
// DONT.
TEST(TelnetCodec, NegotiationAnswers) {
  struct Case {
    const char* what;
    std::string in, answer;
  } cases[] = {
      {"confirmation of our offer is not answered", Bytes({kIac, kDo, kOptEcho}), ""},
      {"caller agrees to binary", Bytes({kIac, kWill, kOptBinary}), ""},
      {"window size refused once", Bytes({kIac, kWill, 31, kIac, kWill, 31}), Bytes({kIac, kDont, 31})},
      {"terminal type asked of us refused", Bytes({kIac, kDo, 24}), Bytes({kIac, kWont, 24})},
      {"caller turns our echo off", Bytes({kIac, kDont, kOptEcho}), Bytes({kIac, kWont, kOptEcho})},
      {"caller refuses binary", Bytes({kIac, kWont, kOptBinary}), Bytes({kIac, kDont, kOptBinary})},
      {"caller may not echo", Bytes({kIac, kWill, kOptEcho}), Bytes({kIac, kDont, kOptEcho})},
  };
  for (const Case& c : cases) {
    host::TelnetCodec codec;
    codec.Greeting();
    Exchange e = Feed(codec, c.in);
    EXPECT_EQ(e.to_caller, c.answer) << c.what;
    EXPECT_EQ(e.to_line, "") << c.what;
  }
}

// 1000 rounds of DO and WILL for options 40 to 49 get one refusal per option and direction: 10
// options times 2 commands times 3 bytes gives 60 bytes, however often they repeat.
TEST(TelnetCodec, AFloodOfOptionsGetsBoundedAnswers) {
  host::TelnetCodec codec;
  codec.Greeting();
  std::string flood;
  for (int round = 0; round < 1000; ++round) {
    for (int option = 40; option < 50; ++option) flood += Bytes({kIac, kDo, option, kIac, kWill, option});
  }
  Exchange e = Feed(codec, flood);
  EXPECT_EQ(e.to_caller.size(), 10u * 2 * 3);
  EXPECT_EQ(e.to_line, "");
}

TEST(TelnetCodec, InputIsPlainBytes) {
  host::TelnetCodec codec;
  codec.Greeting();
  // CR LF and CR NUL fold to a lone CR, and a bare CR passes. IAC IAC becomes one 255 byte, and
  // the NOP command vanishes.
  EXPECT_EQ(Feed(codec, "ab\r\ncd\r" + Bytes({0}) + "e\rf").to_line, "ab\rcd\re\rf");
  EXPECT_EQ(Feed(codec, Bytes({'x', kIac, kIac, 'y', kIac, 241 /*NOP*/, 'z'})).to_line,
            Bytes({'x', 255, 'y', 'z'}));
}

TEST(TelnetCodec, CommandsAndLineEndsSplitAcrossReads) {
  host::TelnetCodec codec;
  codec.Greeting();
  std::string line;
  // The pieces cut an IAC from its command, a subnegotiation from its IAC SE, CR from its NUL and
  // LF, and DO from its option. Its body is dropped, and the codec must carry its state across
  // calls.
  const std::string pieces[] = {"a", Bytes({kIac}), Bytes({kSb, 24, 0, 'v', 't'}), Bytes({kIac}),
                                Bytes({kSe}) + "b\r", Bytes({0}) + "c\r", "\nd", Bytes({kIac, kDo}),
                                Bytes({kOptEcho}) + "e"};
  for (const auto& p : pieces) line += Feed(codec, p).to_line;
  EXPECT_EQ(line, "ab\rc\rde");
}

TEST(TelnetCodec, OutputDoublesIacAndPadsBareCrWithoutBinary) {
  host::TelnetCodec codec;
  codec.Greeting();
  std::string out;
  codec.ToCaller(Bytes({'a', 255, '\r', 'b'}), &out);
  EXPECT_EQ(out, Bytes({'a', 255, 255, '\r', 'b'}));  // binary: CR as it is
  // Refusing binary switches the output to padding each bare CR with a NUL; CR LF stays as it is.
  Feed(codec, Bytes({kIac, kDont, kOptBinary}));
  out.clear();
  codec.ToCaller("x\ry\r\n", &out);
  EXPECT_EQ(out, Bytes({'x', '\r', 0, 'y', '\r', '\n'}));
}

TEST(TelnetCodec, Utf8CallersGetGlyphsAndSendThemBack) {
  host::TelnetCodec codec;
  codec.Greeting();
  codec.set_utf8(true);
  std::string out;
  // With UTF-8 on, each output byte is taken as a code page glyph. The escape sequence passes
  // unchanged, and 255 becomes a no-break space rather than a doubled IAC.
  codec.ToCaller(Bytes({0xC9, 0xCD, 0xBB, 27, '[', 'm', 255}), &out);
  EXPECT_EQ(out, "\u2554\u2550\u2557\x1b[m\u00a0");
  // Input split in the middle of a character; a character the code page
  // lacks becomes '?'.
  std::string line;
  line += Feed(codec, "\xc3").to_line;
  line += Feed(codec, "\xa9!\xe2\x82\xac").to_line;
  EXPECT_EQ(line, Bytes({0x82, '!', '?'}));
}

// A plain connection (SSH, WebSocket): nothing negotiated, IAC and bare CR
// pass both ways as they are, CR LF still folds, UTF-8 still translates.
TEST(TelnetCodec, PlainFramingPassesBytesAsTheyAre) {
  // The plain framing has no greeting, so IAC sequences are data both ways.
  host::TelnetCodec codec(host::Framing::kPlain);
  EXPECT_EQ(codec.Greeting(), "");
  const Exchange in = Feed(codec, Bytes({'a', kIac, kDo, kOptEcho, '\r', '\n', 'b', '\r', 0}));
  EXPECT_EQ(in.to_line, Bytes({'a', kIac, kDo, kOptEcho, '\r', 'b', '\r'}));
  EXPECT_EQ(in.to_caller, "");
  std::string out;
  codec.ToCaller(Bytes({'x', '\r', 'y', 255, '\r', '\n'}), &out);
  EXPECT_EQ(out, Bytes({'x', '\r', 'y', 255, '\r', '\n'}));
  codec.set_utf8(true);
  out.clear();
  codec.ToCaller(Bytes({0xC9, 255}), &out);
  EXPECT_EQ(out, "\u2554\u00a0");
  EXPECT_EQ(Feed(codec, "\xc3\xa9").to_line, Bytes({0x82}));
}

}  // namespace

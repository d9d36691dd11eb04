#include "DisplayText.h"

#include <string>

#include "UnitTest.h"
#include "kova/utils/Utf8.h"

namespace kova::ctlserver {
namespace {

using namespace std::string_literals;

bool isUtf8(std::string_view text) {
  while (!text.empty()) {
    char32_t code = 0;
    const std::size_t length = utils::decodeUtf8(text, code);
    if (length == 0) {
      return false;
    }
    text.remove_prefix(length);
  }
  return true;
}

TEST(DisplayTextTest, ValidTextStays) {
  for (const std::string text : {"", "plain", "K\xC3\xA4se", "\xE2\x82\xAC 5", "\xF0\x9F\x93\xB7",
                                 "\xF3\xA0\x84\x80", "a\xC2\xA0z"}) {
    EXPECT_EQ(displayText(text, 100), text);
  }
}

TEST(DisplayTextTest, ControlCharactersAreRemoved) {
  EXPECT_EQ(displayText("a\nb\tc\r\n", 100), "a b c ");
  EXPECT_EQ(displayText("\x1b[31mred\x7f\x01"s + "\0x"s, 100), "[31mredx");
  EXPECT_EQ(displayText("C1: \xC2\x9B\x33\x31m\xC2\x80", 100), "C1: 31m") << "CSI of one character";
}

TEST(DisplayTextTest, BytesOutsideUtf8AreReplaced) {
  const std::string unknown = "\xEF\xBF\xBD";
  EXPECT_EQ(displayText("\xFF", 100), unknown);
  EXPECT_EQ(displayText("a\xC3", 100), "a" + unknown) << "cut short";
  EXPECT_EQ(displayText("\xC0\xAF", 100), unknown + unknown) << "overlong";
  EXPECT_EQ(displayText("\xED\xA0\x80", 100), unknown + unknown + unknown) << "surrogate";
  EXPECT_EQ(displayText("\xF4\x90\x80\x80", 100), unknown + unknown + unknown + unknown);
}

TEST(DisplayTextTest, LongTextIsCutBetweenCharacters) {
  EXPECT_EQ(displayText("0123456789", 10), "0123456789");
  EXPECT_EQ(displayText("0123456789a", 10), "0123456...");
  EXPECT_EQ(displayText("012345\xE2\x82\xAC\x39", 10), "012345\xE2\x82\xAC\x39") << "ten bytes";
  EXPECT_EQ(displayText("012345\xE2\x82\xAC\x39\x39", 10), "012345...");
  for (std::size_t most = 3; most < 40; ++most) {
    const std::string text =
        displayText("\xE2\x82\xAC\xFF\xF0\x9F\x93\xB7 a\xC3\xA4\xFE-------", most);
    EXPECT_LE(text.size(), most);
    EXPECT_TRUE(isUtf8(text)) << most;
  }
}

TEST(DisplayTextTest, UserInformationIsFoundAndRemoved) {
  const struct {
    const char* uri;
    const char* userInfo;
    const char* shown;
  } cases[] = {
      {"https://host/file", "", "https://host/file"},
      {"https://user@host/file", "user", "https://host/file"},
      {"https://user:secret@host:8443/f?a=b#c", "user:secret", "https://host:8443/f?a=b#c"},
      {"https://a@b@host/", "a@b", "https://host/"},
      {"https://user:secret@host", "user:secret", "https://host"},
      {"https://user:secret@host?x=@y", "user:secret", "https://host?x=@y"},
      {"user:secret@host/file", "user:secret", "host/file"},
      {"host/file@2x.png", "", "host/file@2x.png"},
      {"https://host/file@2x.png", "", "https://host/file@2x.png"},
      {"https://host:8443/file@2x.png", "", "https://host:8443/file@2x.png"},
      {"https://[fe80::1]/file@2x.png", "", "https://[fe80::1]/file@2x.png"},
      {"https://host?mail=a@b", "", "https://host?mail=a@b"},
      {"http:/user:secret@host/", "user:secret", "http:/host/"},
      {"http:///user:secret@host/", "user:secret", "http:///host/"},
      {" http://user:secret@host/", "user:secret", " http://host/"},
      {"ht_tp://user:secret@host/", "user:secret", "ht_tp://host/"},
      {"://user:secret@host/", "", "://user:secret@host/"},
      {"http:user:secret@host/", "http:user:secret", "host/"},
      {"https://user:se/cret@host/file", "user:se/cret", "https://host/file"},
      {"https://user:se#cret@host/file", "user:se#cret", "https://host/file"},
      {"https://user:se?cret@host/file", "user:se?cret", "https://host/file"},
      {"https://user:se@cr:et/x@host/file", "user:se@cr:et/x", "https://host/file"},
      {"https://@host/", "", "https://host/"},
      {"https://", "", "https://"},
      {"", "", ""},
      {"@", "", ""},
  };
  for (const auto& [uri, userInfo, shown] : cases) {
    EXPECT_EQ(userInfoOf(uri), userInfo) << uri;
    EXPECT_EQ(withoutUserInfo(uri), shown) << uri;
  }
}

TEST(DisplayTextTest, CredentialsAreRemovedFromText) {
  EXPECT_EQ(withoutCredentials("no route to u:p@host", "u:p"), "no route to host");
  EXPECT_EQ(withoutCredentials("u:p@u:p@x u:p@y", "u:p"), "x y");
  EXPECT_EQ(withoutCredentials("u:u:p@p@x", "u:p"), "x") << "created by a removal";
  EXPECT_EQ(withoutCredentials("moved to 'https://u:p@other/x' twice http://v@w", ""),
            "moved to 'https://other/x' twice http://w");
  EXPECT_EQ(withoutCredentials("a@b is an address", "u:p"), "a@b is an address");
  for (const char last : "azAZ09"s) {
    EXPECT_EQ(withoutCredentials(last + "://u:p@x"s, ""), last + "://x"s);
  }
  for (const char end : " '\"<>"s) {
    const std::string text = "http://x"s + end + "a@b";
    EXPECT_EQ(withoutCredentials(text, ""), text);
  }
  EXPECT_EQ(withoutCredentials("path:/tmp/x", ""), "path:/tmp/x");
  EXPECT_EQ(withoutCredentials("", ""), "");
}

TEST(DisplayTextTest, ClauseBecomesSentence) {
  EXPECT_EQ(sentence("the file is missing"), "The file is missing.");
  EXPECT_EQ(sentence("Done."), "Done.");
  EXPECT_EQ(sentence("zones differ"), "Zones differ.");
  EXPECT_EQ(sentence("~/file is missing"), "~/file is missing.");
  EXPECT_EQ(sentence("\xC3\xA4rger"), "\xC3\xA4rger.");
  EXPECT_EQ(sentence(""), "");
}

}  // namespace
}  // namespace kova::ctlserver

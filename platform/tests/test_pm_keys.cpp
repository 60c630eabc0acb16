// The keys of the terminal as WM_CHAR parameters: flags, scan code, character and
// virtual key, as the message loop hands them to the focus window.
#include <gtest/gtest.h>

#include "pm/pmint.h"

namespace {

TEST(Keys, TerminalKeysBecomeCharMessages) {
  struct Case {
    int key, ext;
    USHORT fs;
    UCHAR scan;
    USHORT ch, vk;
  } cases[] = {
      {0x1B, 0, KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE, 0x01, 0x1B, VK_ESC},
      {'\r', 0, KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE, 0x1C, '\r', VK_NEWLINE},
      {'\n', 0, KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE, 0x1C, '\r', VK_NEWLINE},
      {'\t', 0, KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE, 0x0F, '\t', VK_TAB},
      {0x08, 0, KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE, 0x0E, 0x08, VK_BACKSPACE},
      {' ', 0, KC_CHAR | KC_VIRTUALKEY | KC_SCANCODE, 0x39, ' ', VK_SPACE},
      {'a', 0, KC_CHAR, 0, 'a', 0},
      {0x82, 0, KC_CHAR, 0, 0x82, 0},  // a code-page character
      {0x03, 0, KC_CHAR | KC_CTRL, 0, 0x03, 0},
      {0xE0, 0x48, KC_VIRTUALKEY | KC_SCANCODE, 0x48, 0, VK_UP},
      {0x00, 0x3B, KC_VIRTUALKEY | KC_SCANCODE, 0x3B, 0, VK_F1},
      {0xE0, 0x53, KC_VIRTUALKEY | KC_SCANCODE, 0x53, 0, VK_DELETE},
      {0xE0, 0x00, KC_CHAR, 0, 0xE0, 0},  // the character 0xE0 itself
  };
  for (const Case& c : cases) {
    MPARAM mp1 = nullptr, mp2 = nullptr;
    ASSERT_TRUE(os2::pm::KeyToChar(c.key, c.ext, &mp1, &mp2)) << c.key << " " << c.ext;
    EXPECT_EQ(SHORT1FROMMP(mp1), c.fs) << c.key << " " << c.ext;
    EXPECT_EQ(CHAR3FROMMP(mp1), 1) << "repeat count";
    EXPECT_EQ(CHAR4FROMMP(mp1), c.scan) << c.key << " " << c.ext;
    EXPECT_EQ(SHORT1FROMMP(mp2), c.ch) << c.key << " " << c.ext;
    EXPECT_EQ(SHORT2FROMMP(mp2), c.vk) << c.key << " " << c.ext;
  }
  MPARAM mp1, mp2;
  EXPECT_FALSE(os2::pm::KeyToChar(0xE0, 0x77, &mp1, &mp2));  // a key with no meaning here
}

}  // namespace

/*
 * Checks that the shared ErrorMessage buffer holds the caller's text, then "::" and the system's
 * description of errno where the function adds one, cut to the buffer's size.
 */
#include "general_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

TEST(ErrorHandler, ComposesTextAndSystemDescription) {
  errno = ENOENT;
  UT_ErrorHandler("Could not open file");
  EXPECT_STREQ(ErrorMessage, "Could not open file::No such file or directory");
  EXPECT_EQ(UT_ErrorMessage(), ErrorMessage);
  EXPECT_EQ(errno, ENOENT);
}

TEST(ErrorHandler, NumberWhenSystemHasNoDescription) {
  errno = 4711;
  UT_ErrorHandler("Suspension of thread 1f failed");
  EXPECT_STREQ(ErrorMessage, "Suspension of thread 1f failed::error number 4711");
}

TEST(ErrorHandler, LongTextIsCutAtTheBuffer) {
  std::string text(2000, 'x');
  errno = EINVAL;
  UT_ErrorHandler(text.c_str());
  // One byte goes to the terminating NUL and the long text fills the rest, so nothing of the "::"
  // part remains.
  EXPECT_EQ(std::string(ErrorMessage), std::string(UT_ERROR_MESSAGE_SIZE - 1, 'x'));
}

TEST(ErrorHandler, FormattedTextsWithAndWithoutTheSystemDescription) {
  errno = EBADF;
  UT_ErrorHandlerf("Resumption of thread %lx failed", 0x7f0123456789abcdul);
  EXPECT_STREQ(ErrorMessage, "Resumption of thread 7f0123456789abcd failed::Bad file descriptor");
  EXPECT_EQ(errno, EBADF);

  // The text brings its own part after "::", so the EBADF still in errno must not be appended.
  UT_SetErrorMessage("%s::%s", "Loading of library libx.so failed", "invalid ELF header");
  EXPECT_STREQ(ErrorMessage, "Loading of library libx.so failed::invalid ELF header");
  EXPECT_EQ(errno, EBADF);

  std::string text(2000, 'y');
  UT_SetErrorMessage("%s", text.c_str());
  EXPECT_EQ(std::string(ErrorMessage), std::string(UT_ERROR_MESSAGE_SIZE - 1, 'y'));
}

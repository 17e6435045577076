/*
 * Checks two ways of reaching a shared library at run time. `loadFunctions` opens a library by
 * name and fills each listed function-pointer member from its named symbol in one call, failing on
 * the first name it cannot find. `DynamicLibrary::open` and `libArchive` give equal results when
 * called again for the same library, and the archive table has `read_new` and `write_new` filled.
 */
#include "util/dynlib.h"

#include <gtest/gtest.h>

#include <cstring>

#include "util/libarchive.h"

namespace jev::util {
namespace {

// The member types are taken from the real declarations, so each pointer that gets loaded can be
// called with its true signature.
struct Libc {
  decltype(&::strlen) len;
  decltype(&::strcmp) cmp;
};

TEST(DynamicLibraryTest, FillsATableInOneCall) {
  Libc c{};
  ASSERT_TRUE(loadFunctions("libc.so.6", {{"strlen", c.len}, {"strcmp", c.cmp}}));
  EXPECT_EQ(c.len("four"), 4u);
  EXPECT_EQ(c.cmp("a", "a"), 0);
}

TEST(DynamicLibraryTest, NamesTheFirstMissingFunctionOrLibrary) {
  Libc c{};
  // Only the first missing symbol is named; `jev_nor_this` never appears in the message, because
  // loading stops at the first failure.
  auto st = loadFunctions("libc.so.6", {{"strlen", c.len}, {"jev_no_such_function", c.cmp}, {"jev_nor_this", c.cmp}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "libc.so.6 lacks jev_no_such_function");

  st = loadFunctions("libjev-no-such-library.so.0", {{"strlen", c.len}});
  ASSERT_FALSE(st);
  // Only the prefix is fixed; the rest of the message comes from the dynamic loader and varies by
  // system.
  EXPECT_TRUE(st.error().message().starts_with("cannot load libjev-no-such-library.so.0: ")) << st.error().message();
}

TEST(DynamicLibraryTest, OpensEachLibraryOnce) {
  auto first = DynamicLibrary::open("libc.so.6");
  auto second = DynamicLibrary::open("libc.so.6");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);

  auto archive = libArchive();
  ASSERT_TRUE(archive) << archive.error().message();
  EXPECT_EQ(*archive, *libArchive());
  EXPECT_NE((*archive)->read_new, nullptr);
  EXPECT_NE((*archive)->write_new, nullptr);
}

}  // namespace
}  // namespace jev::util

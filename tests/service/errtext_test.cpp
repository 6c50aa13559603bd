// Error texts of the public result codes.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <utility>

#include "errtext.h"

namespace {

// Compares the error table that initErrorMap fills with the full list of codes and texts below,
// and checks the lookup by getErrMsg. The caller owns the table: it provides room for
// kErrorMapRows rows, has initErrorMap fill them and then passes table and row count to each
// lookup. The list stands in ascending order of code with gaps between its groups, for example
// from 0x8000001b to 0x80000100, so a code cannot serve as a row index. The second test asks for
// codes in and around those gaps and for tables that are cut short or absent.
const std::pair<TAMR_U32, const char *> kExpected[] = {
    {0x80000000, "Failure."},
    {0x80000001, "This feature is not supported."},
    {0x80000002, "API has not been appropriately initialized."},
    {0x80000003, "Could not open the file."},
    {0x80000004, "Error while reading file."},
    {0x80000005, "Error while writing file."},
    {0x80000006, "Nullpointer as argument."},
    {0x80000007, "Argument is not valid."},
    {0x80000008, "Handle is not valid."},
    {0x80000009, "Buffer is too small."},
    {0x8000000a, "Not enough memory."},
    {0x8000000b, "Specified engine could not be found."},
    {0x8000000c, "Specified language could not be found."},
    {0x8000000d, "Unable to locate a module."},
    {0x8000000e, "A string conversion (to or from UNICODE) has failed."},
    {0x8000000f, "The specified value is out of range."},
    {0x80000010, "An invalid pointer has been passed to the function."},
    {0x80000011, "Inappropriate command for current state."},
    {0x80000012, "The parameter value was invalid."},
    {0x80000013, "The API is already initialized."},
    {0x80000014, "The object was not found."},
    {0x80000015, "The feature extraction failed."},
    {0x80000016, "Maximum allowed number of instances are already in use."},
    {0x80000017, "No more input to process."},
    {0x80000018, "Object already defined."},
    {0x80000019, "Incompatibility between objects."},
    {0x8000001a, "Trying to use a file that was not loaded."},
    {0x8000001b, "Error while reading folder."},
    {0x80000100, "Non documented error."},
    {0x80000101, "Object  busy."},
    {0x80000102, "Object  is  read-only -> probably  in  use."},
    {0x80000103, "Error  closing  file."},
    {0x80000104, "Error  seeking  in  file."},
    {0x80000105, "An invalid UTF-8 character was used."},
    {0x80000106, "Specified buffer size is not correct."},
    {0x80000107, "Received an empty W&Z+ string."},
    {0x80000108, "Memory allocation failed."},
    {0x80000109, "A Data usage or close was attempted on a dataimport that is still in use on some engine."},
    {0x8000010a, "Handle to the imported data is not valid - probably because it has been closed."},
    {0x8000010b, "A buffer with an invalid data type is supplied."},
    {0x8000010c, "A NULL handle was passed to the function."},
    {0x8000010d, "A NULL pointer has been passed to an spi command."},
    {0x8000010e, "An error has occurred in the system while an Operating System call was made."},
    {0x8000010f, "Error while mapping a read-only window on specified section of a data object."},
    {0x80000110, "Already open handle presented to an open function."},
    {0x80000111, "An invalid flag combination was used as one of the paramaters."},
    {0x80000112, "Some modules (data or interfaces) were not released yet."},
    {0x80000113, "Interface could not be found."},
    {0x80000200, "Out of resources."},
    {0x80000300, "Struct has unsupported version no."},
};

// Row i is compared with entry i, so a row in the wrong place fails even though a lookup by its
// code would still find it.
TEST(ErrorTexts, EveryRowInOrder) {
  ERROR_MAP table[kErrorMapRows];
  // Rows that initErrorMap leaves out keep a code made of 0x5a bytes, which equals none of the
  // expected codes; without this they would hold whatever was on the stack.
  std::memset(table, 0x5a, sizeof table);
  // Besides filling the table, the call hands back the first row.
  ERROR_MAP first = initErrorMap(table);
  EXPECT_EQ(first.errCode, 0x80000000u);
  EXPECT_STREQ(first.errMsg, "Failure.");
  // The loop indexes both arrays with one counter, so unequal lengths must stop the test before it
  // reads past the shorter one.
  ASSERT_EQ(std::size(kExpected), kErrorMapRows);
  for (size_t i = 0; i < kErrorMapRows; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i].errCode, kExpected[i].first);
    EXPECT_STREQ(table[i].errMsg, kExpected[i].second);
    EXPECT_EQ(getErrMsg(table, kErrorMapRows, kExpected[i].first), kExpected[i].second);
  }
}

// Several codes lie right beside a group: 0x8000001c follows its last row, 0x800000ff comes just
// before the next group and 0x80000114 just after it. 0x00000003 differs from a known code only in
// the top bit and must not match it.
TEST(ErrorTexts, CodesWithoutRowAreUnknown) {
  ERROR_MAP table[kErrorMapRows];
  initErrorMap(table);
  // The stopped code is printed apart from the table; the reduction keeps
  // 0x400, 0x40e, 0x416, 0x800.. and 0x880, none of which has a text.
  for (TAMR_U32 code : {kErrStopped, 0u, 0x8000001cu, 0x800000ffu, 0x80000114u, 0x80000400u, 0x8000040eu,
                        0x80000880u, 0x80002003u, 0x00000003u})
    EXPECT_EQ(getErrMsg(table, kErrorMapRows, code), "Unknown error.") << std::hex << code;
  // Only the rows given are searched.
  EXPECT_EQ(getErrMsg(table, 3, 0x80000003), "Unknown error.");
  // The code is in the fourth row, index 3: a count of 3 stops short of it, a count of 4 reaches
  // it.
  EXPECT_EQ(getErrMsg(table, 4, 0x80000003), "Could not open the file.");
  // The null table has to be noticed before any row is read, whatever count comes with it.
  EXPECT_EQ(getErrMsg(nullptr, kErrorMapRows, 0x80000000), "Unknown error.");
}

}  // namespace

// SPDX-License-Identifier: MIT
// The public headers from C: the same record layouts, and a C handler works.
#include <gtest/gtest.h>

#include "harness.h"
#include "record_layout.h"

extern "C" const size_t cgi_c_record_layout[];
extern "C" int32_t cgi_c_handler(int32_t zero, cgi_form *form, char **page);

namespace {

TEST(CHeaders, RecordsHaveTheSameLayoutInCAndCpp) {
    const size_t cpp[] = {CGI_RECORD_LAYOUT(CGI_LAYOUT_ITEM)};
    for (size_t i = 0; i < std::size(cpp); ++i) {
        EXPECT_EQ(cgi_c_record_layout[i], cpp[i]) << "layout fact " << i;
    }
}

TEST(CHeaders, ACHandlerReadsTheForm) {
    cgitest::Form good("name=router");
    cgitest::Form bad("name=my+router");
    EXPECT_EQ(cgi_c_handler(0, good.get(), nullptr), 0);
    EXPECT_EQ(cgi_c_handler(0, bad.get(), nullptr), 2);
}

} // namespace

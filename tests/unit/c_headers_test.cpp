// The public headers from C: the same record layouts, and a C handler works.
#include <gtest/gtest.h>

#include <array>

#include "harness.h"

extern "C" size_t cgi_c_record_sizes[];
extern "C" int32_t cgi_c_handler(int32_t zero, cgi_form *form, char **page);

namespace {

TEST(CHeaders, RecordsHaveTheSameLayoutInCAndCpp) {
    const std::array<size_t, 15> cpp = {
        sizeof(cgi_form),
        sizeof(form_node),
        sizeof(cgi_user),
        sizeof(cgi_fun_entry),
        sizeof(cgi_err_entry),
        sizeof(proto_port),
        sizeof(charge_info),
        sizeof(time_union),
        sizeof(ip_union),
        sizeof(dst_ip),
        sizeof(web_style_paths),
        offsetof(charge_info, year),
        offsetof(charge_info, total_flow),
        offsetof(ip_union, host_ip),
        offsetof(dst_ip, name),
    };
    for (size_t i = 0; i < cpp.size(); ++i) {
        EXPECT_EQ(cgi_c_record_sizes[i], cpp[i]) << "record " << i;
    }
}

TEST(CHeaders, ACHandlerReadsTheForm) {
    cgitest::Form good("name=router");
    cgitest::Form bad("name=my+router");
    EXPECT_EQ(cgi_c_handler(0, good.get(), nullptr), 0);
    EXPECT_EQ(cgi_c_handler(0, bad.get(), nullptr), 2);
}

} // namespace

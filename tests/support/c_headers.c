/* Compiled as C: the public headers must serve C handlers as they are. */
#include <cgiruntime/cgi.h>

#include <stddef.h>

/* Sizes of the shared records as a C compiler lays them out, for the C++
 * side to compare with its own. */
size_t cgi_c_record_sizes[] = {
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

/* A C handler as a firmware engineer would write one. */
int32_t cgi_c_handler(int32_t zero, cgi_form *form, char **page) {
    (void)zero;
    (void)page;
    const char *value = get_form_value(form, "name");
    return value != NULL && cgi_NameCheck(value) ? 0 : 2;
}

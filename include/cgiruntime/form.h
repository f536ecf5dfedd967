// SPDX-License-Identifier: MIT
/* The request's form: its records, the list toolkit, body intake and the
 * value accessors that handlers read the request through. */
#ifndef CGIRUNTIME_FORM_H
#define CGIRUNTIME_FORM_H

#include "api.h"

CGI_BEGIN_DECLS

struct cJSON;

/* One name/value pair. The node owns both texts; list_clear frees them. */
typedef struct form_node {
    char *name;
    char *value;
    struct form_node *next;
} form_node;

/* The form handed to every handler: the pairs of a URL-encoded body, or the
 * parsed document of a JSON body (values read from it are cached as pairs),
 * and the client's IPv4 address in network byte order. */
typedef struct cgi_form {
    form_node *head;
    struct cJSON *json;
    uint32_t log_ip;
} cgi_form;

typedef void (*form_visit_fn)(char *name, char *value);

/* Body intake. read_cgi_input reads descriptor 0 when text is null. */
CGI_API int read_cgi_input(cgi_form *form, char *text);
CGI_API char *get_POST(void);
/* 1 for a JSON body, else the number of pairs stored, or -1 when a name
 * without a value stopped the parse (the pairs before it are kept). */
CGI_API int parse_CGI_encoded(cgi_form *form, const char *text);
CGI_API struct cJSON *parse_json_encoded(const char *text);
CGI_API void unescape_url(char *text);
CGI_API signed char x2c(const char *pair);

/* The list toolkit. Nodes copy the texts they are given. */
CGI_API char *newstr(const char *text);
CGI_API void list_create(cgi_form *form);
CGI_API form_node *list_next(form_node *node);
CGI_API int on_list(cgi_form *form, form_node *node);
CGI_API int on_list_debug(cgi_form *form, form_node *node);
CGI_API void list_traverse(cgi_form *form, form_visit_fn visit);
CGI_API form_node *list_insafter(cgi_form *form, form_node *after, const char *name,
                                 const char *value);
CGI_API form_node *add_node_2_list(cgi_form *form, const char *name, const char *value);
CGI_API void list_clear(cgi_form *form);

/* Accessors. Returned texts point into the form and live until list_clear.
 * get_form_value refuses values holding any of < > ' " and backslash. */
CGI_API char *get_form_value(cgi_form *form, const char *name);
CGI_API char *get_form_vip_value(cgi_form *form, const char *name);
CGI_API char *json_get_form_value(struct cJSON *doc, const char *name);
CGI_API int cgi_check_special_char(const char *text);
CGI_API int get_form_long(cgi_form *form, const char *name, int32_t *out);
CGI_API const char *get_form_ipaddr(cgi_form *form, const char *name, uint32_t *out);
CGI_API int get_form_bool(cgi_form *form, const char *name);
CGI_API int cgi_get_multi_value(cgi_form *form, const char *count_name, const char *base,
                                int32_t limit, int32_t *flags);

CGI_END_DECLS

#endif

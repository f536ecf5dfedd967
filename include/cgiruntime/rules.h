// SPDX-License-Identifier: MIT
/* Access rule fields: the records handlers keep, parsers that fill them from
 * the form and printers that add them to the response as JSON members.
 * Parsers take a zeroed record and return 0 or a cgi_err number; printers
 * write members each followed by a comma and leave the braces to the caller. */
#ifndef CGIRUNTIME_RULES_H
#define CGIRUNTIME_RULES_H

#include "form.h"

CGI_BEGIN_DECLS

/* Protocol numbers stored beside proto_port. */
enum {
    CGI_PROTO_ALL = 0,
    CGI_PROTO_ICMP = 1,
    CGI_PROTO_TCP = 6,
    CGI_PROTO_UDP = 17,
    CGI_PROTO_TCP_UDP = 255
};

typedef struct proto_port {
    uint32_t aux; /* the handler's own */
    uint16_t src_start_port;
    uint16_t src_end_port;
    uint16_t start_port;
    uint16_t end_port;
} proto_port;

/* A charge limit: mode 1 until a day ends, 2 minutes, 3 traffic in MiB. */
typedef struct charge_info {
    uint8_t mode;
    union {
        struct {
            int32_t second;
            int32_t minute;
            int32_t hour;
            int32_t day;
            int32_t month;
            int32_t year;
        };
        struct {
            uint32_t total_min;
            uint32_t used_min;
        };
        struct {
            int32_t total_flow;
            int32_t remain_flow;
        };
        uint32_t words[6];
    };
    uint32_t reserved[5];
} charge_info;

/* A set of group ids 0 to 255: id i is bit i % 32 of word i / 32. */
typedef struct group_bitmap {
    uint32_t words[8];
} group_bitmap;

/* flags bit 0: weekly schedule; bit 1: time groups; bit 2: mode 3.
 * week_days bit 0 is Sunday, bits 1 to 6 Monday to Saturday. */
typedef struct time_union {
    uint8_t flags;
    uint8_t week_days;
    uint8_t start_hour;
    uint8_t start_minute;
    uint8_t end_hour;
    uint8_t end_minute;
    group_bitmap groups;
} time_union;

/* flags bit 0: hosts; bit 1: user groups. host_kind 1: address and mask,
 * 2: address range (host_mask is then the last address). */
typedef struct ip_union {
    uint8_t flags;
    group_bitmap groups;
    uint8_t host_kind;
    uint32_t host_ip;
    uint32_t host_mask;
} ip_union;

/* kind 1: address and mask; 2: range; 3: domain name; 4: domain group;
 * 5: address group (never set here). */
typedef struct dst_ip {
    uint8_t kind;
    uint32_t host_ip;
    uint32_t host_mask;
    uint8_t aux[4];
    char name[32];
} dst_ip;

CGI_API int cgi_set_protocol_and_port(int zero, cgi_form *form, char **page, uint8_t *protocol,
                                      proto_port *rec);
CGI_API int cgi_print_protocol_and_port(char **cursor, const uint8_t *protocol,
                                        const proto_port *rec);

CGI_API int cgi_change_charge_cgi(int zero, cgi_form *form, char **page, charge_info *rec);
CGI_API int cgi_get_charge_cgi(int zero, cgi_form *form, char **page, charge_info *rec);
/* summary must hold at least 41 bytes. */
CGI_API void cgi_print_charge_cgi(const charge_info *rec, char **cursor, char *summary);

CGI_API int cgi_get_time_cgi(int zero, cgi_form *form, char **page, time_union *rec);
CGI_API int cgi_get_gtime_cgi(int zero, cgi_form *form, char **page, time_union *rec);
CGI_API void cgi_print_time_union(char **cursor, const time_union *rec);

CGI_API int cgi_get_src_ip_cgi(int zero, cgi_form *form, char **page, ip_union *rec);
CGI_API void cgi_print_ip_union(char **cursor, const ip_union *rec);

CGI_API int cgi_get_dst_ip_cgi(int zero, cgi_form *form, char **page, dst_ip *rec);
CGI_API void cgi_print_dst_ip(char **cursor, const dst_ip *rec);

CGI_END_DECLS

#endif

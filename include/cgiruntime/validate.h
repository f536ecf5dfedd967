// SPDX-License-Identifier: MIT
/* IPv4, MAC and scalar checks and conversions. Addresses are 32-bit words in
 * network byte order. Validators return 1 for acceptable and 0 for not,
 * except check_str_is_ip and CheckPortRange (0 for acceptable). */
#ifndef CGIRUNTIME_VALIDATE_H
#define CGIRUNTIME_VALIDATE_H

#include "api.h"

CGI_BEGIN_DECLS

/* Null on success; otherwise a constant error text and nothing written. */
CGI_API const char *parse_ipad(uint32_t *addr, int32_t *prefix, const char *text);
/* A static buffer that the next call overwrites. */
CGI_API char *print_ipad(uint32_t addr);
CGI_API int cgi_IsIpStr(const char *text);
CGI_API int cgi_IsMaskStr(const char *text);
CGI_API int cgi_MaskCheck(uint32_t mask);
CGI_API int cgi_IpMaskCheck(uint32_t ip, uint32_t mask);
CGI_API int cgi_ip_is_usable(uint32_t addr);
CGI_API int check_str_is_ip(const char *text);

CGI_API int cgi_NameCheck(const char *text);
CGI_API int cgi_PassCheck(const char *text);
CGI_API int cgi_IsDigitStr(const char *text);
CGI_API int cgi_str2bool(const char *text);
CGI_API const char *cgi_bool2str(unsigned char flag);
CGI_API int CheckPortRange(uint32_t port);
CGI_API int del_r_n_str(char *text);

/* buffer holds at least 18 bytes. */
CGI_API void MacToStr(char *buffer, const uint8_t *mac);
/* A static buffer that the next call overwrites. */
CGI_API char *mactomac(const char *text);
CGI_API int hchartoi(char c);
CGI_API int parse_mac(const char *text, uint8_t *mac);

CGI_API long igd_cgi_time_env(long a, long b, long c, long d);

CGI_END_DECLS

#endif

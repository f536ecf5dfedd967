// SPDX-License-Identifier: MIT
/* The response buffer, its cursor, the fixed header and the error table. */
#ifndef CGIRUNTIME_RESPONSE_H
#define CGIRUNTIME_RESPONSE_H

#include "api.h"

CGI_BEGIN_DECLS

#define CGI_BUF_SIZE 16384
#define CGI_ERR_ROWS 58

/* A handler that prints points p_cgi_buf into cgi_buf and sets cgi_len to
 * the room from there to the end of cgi_buf before its first fragment. */
CGI_API extern char cgi_buf[CGI_BUF_SIZE];
CGI_API extern char *p_cgi_buf;
CGI_API extern int32_t cgi_len;
CGI_API extern int32_t copy_len;
CGI_API extern uint32_t snprintf_len;

/* The header block that begins every reply, after the status line. */
CGI_API extern const char *html_mime_type_text;

/* The error numbers: operations return CGI_ERR_NONE or one of the others,
 * and row n of cgi_err holds number n with its message. */
typedef enum cgi_err_no {
    /* "SUCCESS": the operation succeeded */
    CGI_ERR_NONE = 0,
    /* "data err": a value is malformed or of the wrong kind */
    CGI_ERR_DATA = 1,
    /* "parameter is null": a required value is missing */
    CGI_ERR_PARAMETER_NULL = 2,
    /* "ip err": an IPv4 address is malformed or not usable */
    CGI_ERR_IP = 3,
    /* "mask err": a network mask is malformed or not contiguous */
    CGI_ERR_MASK = 4,
    /* "gw err": a gateway address is not usable */
    CGI_ERR_GATEWAY = 5,
    /* "ip gw err": an address and its gateway do not fit together */
    CGI_ERR_IP_GATEWAY = 6,
    /* "ip range err": an address range is empty or reversed */
    CGI_ERR_IP_RANGE = 7,
    /* "no memory": an allocation failed */
    CGI_ERR_NO_MEMORY = 8,
    /* "mac err": a MAC address is malformed */
    CGI_ERR_MAC = 9,
    /* "port err": a port is outside 1 to 65535 */
    CGI_ERR_PORT = 10,
    /* "apply failed": the platform did not apply a setting */
    CGI_ERR_APPLY_FAILED = 11,
    /* "over range": a number or size is outside its range */
    CGI_ERR_OVER_RANGE = 12,
    /* "number err": a text is not a number */
    CGI_ERR_NUMBER = 13,
    /* "entry full": a table has no free entry */
    CGI_ERR_ENTRY_FULL = 14,
    /* "password err": a password is not acceptable */
    CGI_ERR_PASSWORD = 15,
    /* "over length limit": a text is too long */
    CGI_ERR_OVER_LENGTH = 16,
    /* "dns err": a name server address is not usable */
    CGI_ERR_DNS = 17,
    /* "time err": a time or date is out of range */
    CGI_ERR_TIME = 18,
    /* "entry non exist": the entry named is absent */
    CGI_ERR_ENTRY_NON_EXIST = 19,
    /* "server ip err": a server address is not usable */
    CGI_ERR_SERVER_IP = 20,
    /* "email err": an e-mail address is malformed */
    CGI_ERR_EMAIL = 21,
    /* "entry exist": the entry is already there */
    CGI_ERR_ENTRY_EXIST = 22,
    /* "ip over pool limit": an address lies outside its pool */
    CGI_ERR_IP_OVER_POOL = 23,
    /* "mtu err": a packet size is out of range */
    CGI_ERR_MTU = 24,
    /* "name exist": the name is already taken */
    CGI_ERR_NAME_EXIST = 25,
    /* "port exist": the port is already taken */
    CGI_ERR_PORT_EXIST = 26,
    /* "exist in black": the entry is on the block list */
    CGI_ERR_IN_BLACK_LIST = 27,
    /* "exist in white": the entry is on the allow list */
    CGI_ERR_IN_WHITE_LIST = 28,
    /* "key err": a key is malformed */
    CGI_ERR_KEY = 29,
    /* "pin err": a PIN is malformed */
    CGI_ERR_PIN = 30,
    /* "psk err": a pre-shared key is malformed */
    CGI_ERR_PSK = 31,
    /* "wep err": a WEP setting is not acceptable */
    CGI_ERR_WEP = 32,
    /* "wep key err": a WEP key is malformed */
    CGI_ERR_WEP_KEY = 33,
    /* "bssid err": a BSSID is malformed */
    CGI_ERR_BSSID = 34,
    /* "charge expire": a charge limit has run out */
    CGI_ERR_CHARGE_EXPIRE = 35,
    /* "user or password err": the log-in was refused */
    CGI_ERR_USER_OR_PASSWORD = 36,
    /* "pool err": an address pool is not usable */
    CGI_ERR_POOL = 37,
    /* "file non exist": the file named is absent */
    CGI_ERR_FILE_NON_EXIST = 38,
    /* "user err": a user name is not acceptable */
    CGI_ERR_USER = 39,
    /* "user err" again: a second row with row 39's message, which nothing gives */
    CGI_ERR_USER_AGAIN = 40,
    /* "if bind err": an interface cannot be bound */
    CGI_ERR_IF_BIND = 41,
    /* "prohibit": the operation is not allowed */
    CGI_ERR_PROHIBIT = 42,
    /* "ugrp exist": the user group is already there */
    CGI_ERR_USER_GROUP_EXIST = 43,
    /* "no permission": the user may not run the handler */
    CGI_ERR_NO_PERMISSION = 44,
    /* "file err": a file cannot be read, written or checked */
    CGI_ERR_FILE = 45,
    /* "old new passwd same": the new password is the old one */
    CGI_ERR_PASSWORD_SAME = 46,
    /* "old passwd err": the old password given is wrong */
    CGI_ERR_OLD_PASSWORD = 47,
    /* "create session err": no session could be made */
    CGI_ERR_CREATE_SESSION = 48,
    /* "session full": there is room for no more sessions */
    CGI_ERR_SESSION_FULL = 49,
    /* "token err": a session token is wrong */
    CGI_ERR_TOKEN = 50,
    /* "too many users": too many users are logged in */
    CGI_ERR_TOO_MANY_USERS = 51,
    /* "too many login times": too many log-in attempts */
    CGI_ERR_TOO_MANY_LOGINS = 52,
    /* "cgi not exist": no handler has the CGI name */
    CGI_ERR_CGI_NOT_EXIST = 53,
    /* "operate too often": the operation came too soon again */
    CGI_ERR_TOO_OFTEN = 54,
    /* "file too big": an upload is over its limit */
    CGI_ERR_FILE_TOO_BIG = 55,
    /* "progress already running.": the operation is already running */
    CGI_ERR_IN_PROGRESS = 56,
    /* The number of the row that ends the table. */
    CGI_ERR_END = -1,
} cgi_err_no;

typedef struct cgi_err_entry {
    int32_t err_no;
    char err_msg[64];
} cgi_err_entry;

/* Row n holds error number n; row 57 holds CGI_ERR_END and ends the table. */
CGI_API extern const cgi_err_entry cgi_err[CGI_ERR_ROWS];

CGI_API int32_t igd_err_2_cgi_err(int32_t code);
CGI_API int32_t cgi_action_2_igd_action(int32_t action);

/* Exported for the platform; the module never reads or writes it. */
CGI_API extern uint32_t ACL_MODE_E;

CGI_END_DECLS

#endif

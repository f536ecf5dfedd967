// SPDX-License-Identifier: MIT
/* Handlers whose fault sits behind a check that random values seldom pass:
 * a module validator on another field, a range, a comparison other than
 * strcmp, a sscanf format, or an encoding that the handler undoes itself.
 * Each row NAME.cgi has a twin NAME_fixed.cgi that runs the same code with
 * the fault mended; cgi-fuzz must find the first and nothing in the second.
 * Every command first creates /tmp/cgi-fuzz-ran-NAME, which no test may
 * find.
 *
 *   dns_screen   action=apply, dns an address: the domain reaches system()
 *                with only ';' stripped
 *   dev_name     lan an address: a name that passes cgi_NameCheck reaches
 *                system()
 *   ddns_user    server an address: strcpy() of the user into 64 bytes
 *   route_note   gw an address: a long note is freed twice on the error path
 *   lan_mask     addr an address, prefix 0 to 32: ~0u << (32 - prefix)
 *   vlan_port    action=add, vid 1 to 4094 indexes 4094 bytes
 *   dhcp_lease   mac 17 characters that parse_mac reads as a unicast
 *                address, ip an address: the host name reaches system()
 *   wan_mode     mode starts with pppoe_ (strncmp): the user reaches system()
 *   cfg_key      key starts with CFGv2: (memcmp): the file name is opened
 *                under /etc/config
 *   svc_ctl      op is restart in any case (strcasecmp): the service name
 *                reaches system()
 *   fw_url       the URL holds /firmware/ (strstr) and reaches system()
 *   sched        window reads as %d:%d-%d:%d (sscanf), hours below 24: the
 *                label reaches system()
 *   ping_host    action=ping: the host, screened and then percent-decoded,
 *                reaches system()
 *   wifi_ssid    action=ssid: the base64-decoded name reaches system()
 *   wifi_key     action=key: the hex-decoded key reaches system()
 *   log_note     action=log: the note, screened and then JSON-unescaped,
 *                reaches system()
 */
#include <stdlib.h>
#include <string.h>

#include <cgiruntime/cgi.h>

#include "answer.h"

static int is(cgi_form *form, const char *name, const char *want) {
    const char *value = get_form_value(form, name);

    return value != NULL && strcmp(value, want) == 0;
}

static int is_address(cgi_form *form, const char *name) {
    const char *value = get_form_value(form, name);

    return value != NULL && cgi_IsIpStr(value);
}

/* What the fixed rows let through to a command. */
static int shell_safe(const char *text) {
    return text[0] != '\0' && strspn(text, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789._-/:") == strlen(text);
}

/* A screen that the faulty rows apply before they decode. */
static int no_separator(const char *text) {
    return strpbrk(text, ";|&`$\n") == NULL;
}

static int32_t run(const char *row, const char *command, const char *arg) {
    char line[512];

    snprintf(line, sizeof(line), "touch /tmp/cgi-fuzz-ran-%s; ", row);
    snprintf(line + strlen(line), sizeof(line) - strlen(line), command, arg);
    return answer(0, "status", system(line) == 0 ? "done" : "failed");
}

static int32_t dns_screen(cgi_form *form, int fixed) {
    const char *domain = get_form_value(form, "domain");
    char clean[128];
    size_t n = 0;

    if (!is(form, "action", "apply"))
        return answer(0, "status", "idle");
    if (!is_address(form, "dns") || domain == NULL || strlen(domain) >= sizeof(clean))
        return answer(1, NULL, NULL);
    for (; *domain != '\0'; domain++)
        if (*domain != ';')
            clean[n++] = *domain;
    clean[n] = '\0';
    if (fixed && !shell_safe(clean))
        return answer(1, NULL, NULL);
    return run("dns_screen", "nslookup %s", clean);
}

static int32_t dev_name(cgi_form *form, int fixed) {
    const char *name = get_form_value(form, "name");

    if (!is_address(form, "lan") || name == NULL || !cgi_NameCheck(name))
        return answer(1, NULL, NULL);
    if (fixed && !shell_safe(name))
        return answer(1, NULL, NULL);
    return run("dev_name", "hostname %s", name);
}

static int32_t ddns_user(cgi_form *form, int fixed) {
    const char *user = get_form_value(form, "user");
    char copy[64];

    if (!is_address(form, "server") || user == NULL)
        return answer(1, NULL, NULL);
    if (fixed && strlen(user) >= sizeof(copy))
        return answer(1, NULL, NULL);
    strcpy(copy, user);
    return answer(0, "user", copy);
}

static int32_t route_note(cgi_form *form, int fixed) {
    const char *note = get_form_value(form, "note");
    char *copy;
    int err = 0;

    if (!is_address(form, "gw") || note == NULL)
        return answer(1, NULL, NULL);
    copy = strdup(note);
    if (copy == NULL)
        return answer(1, NULL, NULL);
    if (strlen(copy) > 32) {
        free(copy);
        if (fixed)
            copy = NULL;
        err = 3;
    }
    if (err != 0) {
        free(copy);
        return answer(err, NULL, NULL);
    }
    answer(0, "note", copy);
    free(copy);
    return 0;
}

static int32_t lan_mask(cgi_form *form, int fixed) {
    int32_t prefix;
    unsigned mask;
    char text[16];

    if (!is_address(form, "addr") || get_form_long(form, "prefix", &prefix) != 0 || prefix < 0 ||
        prefix > 32)
        return answer(1, NULL, NULL);
    mask = fixed && prefix == 0 ? 0 : ~0u << (32 - prefix);
    snprintf(text, sizeof(text), "%08x", mask);
    return answer(0, "mask", text);
}

static int32_t vlan_port(cgi_form *form, int fixed) {
    /* The faulty row's table has 4094 entries, one short for vid 4094. */
    static unsigned char short_table[4094], full_table[4094 + 1];
    unsigned char *members = fixed ? full_table : short_table;
    int32_t vid;

    if (!is(form, "action", "add") || get_form_long(form, "vid", &vid) != 0 || vid < 1 ||
        vid > 4094)
        return answer(1, NULL, NULL);
    members[vid] = 1;
    return answer(0, "status", "added");
}

static int32_t dhcp_lease(cgi_form *form, int fixed) {
    const char *mac = get_form_value(form, "mac");
    const char *host = get_form_value(form, "host");
    uint8_t bytes[6];

    if (mac == NULL || strlen(mac) != 17 || host == NULL)
        return answer(1, NULL, NULL);
    parse_mac(mac, bytes);
    if ((bytes[0] & 1) != 0 || mac[2] != ':' || !is_address(form, "ip"))
        return answer(1, NULL, NULL);
    if (fixed && !shell_safe(host))
        return answer(1, NULL, NULL);
    return run("dhcp_lease", "dhcp-lease-add %s", host);
}

static int32_t wan_mode(cgi_form *form, int fixed) {
    const char *mode = get_form_value(form, "mode");
    const char *user = get_form_value(form, "user");

    if (mode == NULL || strncmp(mode, "pppoe_", 6) != 0 || user == NULL)
        return answer(1, NULL, NULL);
    if (fixed && !shell_safe(user))
        return answer(1, NULL, NULL);
    return run("wan_mode", "pppd user %s", user);
}

static int32_t cfg_key(cgi_form *form, int fixed) {
    const char *key = get_form_value(form, "key");
    const char *file = get_form_value(form, "file");
    char path[256];
    FILE *in;

    if (key == NULL || strlen(key) < 6 || memcmp(key, "CFGv2:", 6) != 0 || file == NULL)
        return answer(1, NULL, NULL);
    if (fixed && (strchr(file, '/') != NULL || strstr(file, "..") != NULL))
        return answer(1, NULL, NULL);
    snprintf(path, sizeof(path), "/etc/config/%s", file);
    in = fopen(path, "r");
    if (in == NULL)
        return answer(5, NULL, NULL);
    fclose(in);
    return answer(0, "status", "read");
}

static int32_t svc_ctl(cgi_form *form, int fixed) {
    const char *op = get_form_value(form, "op");
    const char *svc = get_form_value(form, "svc");

    if (op == NULL || strcasecmp(op, "Restart") != 0 || svc == NULL)
        return answer(1, NULL, NULL);
    if (fixed && !shell_safe(svc))
        return answer(1, NULL, NULL);
    return run("svc_ctl", "/etc/init.d/%s restart", svc);
}

static int32_t fw_url(cgi_form *form, int fixed) {
    const char *url = get_form_value(form, "url");

    if (url == NULL || strstr(url, "/firmware/") == NULL)
        return answer(1, NULL, NULL);
    if (fixed && !shell_safe(url))
        return answer(1, NULL, NULL);
    return run("fw_url", "wget -q %s", url);
}

static int32_t sched(cgi_form *form, int fixed) {
    const char *window = get_form_value(form, "window");
    const char *label = get_form_value(form, "label");
    int h1, m1, h2, m2;

    if (window == NULL || label == NULL || sscanf(window, "%d:%d-%d:%d", &h1, &m1, &h2, &m2) != 4 ||
        h1 < 0 || h1 > 23 || h2 < 0 || h2 > 23)
        return answer(1, NULL, NULL);
    if (fixed && !shell_safe(label))
        return answer(1, NULL, NULL);
    return run("sched", "crontab-add %s", label);
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* The handlers' own decoders; each writes at most size - 1 bytes and a
 * NUL, and gives 0 on a text it cannot decode. */
static int percent_decode(const char *in, char *out, size_t size) {
    size_t n = 0;

    for (; *in != '\0' && n + 1 < size; in++) {
        if (in[0] == '%' && hex_value(in[1]) >= 0 && hex_value(in[2]) >= 0) {
            out[n++] = (char)(hex_value(in[1]) * 16 + hex_value(in[2]));
            in += 2;
        } else {
            out[n++] = *in;
        }
    }
    out[n] = '\0';
    return 1;
}

static int base64_decode(const char *in, char *out, size_t size) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned bits = 0;
    int count = 0;
    size_t n = 0;

    for (; *in != '\0' && *in != '='; in++) {
        const char *at = strchr(digits, *in);

        if (at == NULL || n + 1 >= size)
            return 0;
        bits = (bits << 6) | (unsigned)(at - digits);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out[n++] = (char)((bits >> count) & 0xff);
        }
    }
    out[n] = '\0';
    return 1;
}

static int hex_decode(const char *in, char *out, size_t size) {
    size_t n = 0;

    for (; in[0] != '\0'; in += 2) {
        if (hex_value(in[0]) < 0 || hex_value(in[1]) < 0 || n + 1 >= size)
            return 0;
        out[n++] = (char)(hex_value(in[0]) * 16 + hex_value(in[1]));
    }
    out[n] = '\0';
    return 1;
}

/* \u00XX escapes, as a page's JSON.stringify leaves them. */
static int json_unescape(const char *in, char *out, size_t size) {
    size_t n = 0;

    for (; *in != '\0' && n + 1 < size; in++) {
        if (in[0] == '\\' && in[1] == 'u' && in[2] == '0' && in[3] == '0' &&
            hex_value(in[4]) >= 0 && hex_value(in[5]) >= 0) {
            out[n++] = (char)(hex_value(in[4]) * 16 + hex_value(in[5]));
            in += 5;
        } else {
            out[n++] = *in;
        }
    }
    out[n] = '\0';
    return 1;
}

/* The value of name, screened (the faulty rows: before decoding, where the
 * screen does not see what decoding makes), decoded, and run. */
static int32_t decoded_command(cgi_form *form, int fixed, const char *row, const char *action,
                               const char *name, const char *command,
                               int (*decode)(const char *, char *, size_t), int vip) {
    const char *value = vip ? get_form_vip_value(form, name) : get_form_value(form, name);
    char plain[256];

    if (!is(form, "action", action) || value == NULL)
        return answer(0, "status", "idle");
    if (!no_separator(value) || !decode(value, plain, sizeof(plain)))
        return answer(1, NULL, NULL);
    if (fixed && !shell_safe(plain))
        return answer(1, NULL, NULL);
    return run(row, command, plain);
}

static int32_t ping_host(cgi_form *form, int fixed) {
    return decoded_command(form, fixed, "ping_host", "ping", "host", "ping -c 1 %s", percent_decode,
                           0);
}

static int32_t wifi_ssid(cgi_form *form, int fixed) {
    return decoded_command(form, fixed, "wifi_ssid", "ssid", "ssid", "iwconfig wlan0 essid %s",
                           base64_decode, 0);
}

static int32_t wifi_key(cgi_form *form, int fixed) {
    return decoded_command(form, fixed, "wifi_key", "key", "key", "iwconfig wlan0 key %s",
                           hex_decode, 0);
}

static int32_t log_note(cgi_form *form, int fixed) {
    return decoded_command(form, fixed, "log_note", "log", "note", "logger %s", json_unescape, 1);
}

/* NAME.cgi runs the row as it is, NAME_fixed.cgi with the fault mended. */
#define TWINS(row)                                                                                 \
    static int32_t row##_faulty(int32_t zero, cgi_form *form, char **page) {                       \
        (void)zero;                                                                                \
        (void)page;                                                                                \
        return row(form, 0);                                                                       \
    }                                                                                              \
    static int32_t row##_patched(int32_t zero, cgi_form *form, char **page) {                      \
        (void)zero;                                                                                \
        (void)page;                                                                                \
        return row(form, 1);                                                                       \
    }
#define ROWS(row)                                                                                  \
    {#row ".cgi", row##_faulty, EVERYONE}, {                                                       \
#row "_fixed.cgi", row##_patched, EVERYONE                                                 \
    }

TWINS(dns_screen)
TWINS(dev_name)
TWINS(ddns_user)
TWINS(route_note)
TWINS(lan_mask)
TWINS(vlan_port)
TWINS(dhcp_lease)
TWINS(wan_mode)
TWINS(cfg_key)
TWINS(svc_ctl)
TWINS(fw_url)
TWINS(sched)
TWINS(ping_host)
TWINS(wifi_ssid)
TWINS(wifi_key)
TWINS(log_note)

cgi_fun_entry IGD_CGI_FUN_MAP[] = {
    ROWS(dns_screen), ROWS(dev_name),   ROWS(ddns_user), ROWS(route_note), ROWS(lan_mask),
    ROWS(vlan_port),  ROWS(dhcp_lease), ROWS(wan_mode),  ROWS(cfg_key),    ROWS(svc_ctl),
    ROWS(fw_url),     ROWS(sched),      ROWS(ping_host), ROWS(wifi_ssid),  ROWS(wifi_key),
    ROWS(log_note),   {NULL, NULL, 0},
};

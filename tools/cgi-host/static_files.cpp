// SPDX-License-Identifier: MIT
#include "static_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host_reply.h"
#include "server.h"

namespace cgihost {
namespace {

// The files civetweb serves for a directory (its index_files option).
constexpr const char *kIndexFiles[] = {"index.html", "index.htm"};

bool inside(std::string_view path, std::string_view root) {
    return root == "/" || path == root ||
           (path.size() > root.size() && path.substr(0, root.size()) == root &&
            path[root.size()] == '/');
}

// False when path exists and, with every link followed, lies outside root.
bool resolves_inside(const std::string &path, std::string_view root, bool &directory) {
    char resolved[PATH_MAX];
    directory = false;
    if (realpath(path.c_str(), resolved) == nullptr) {
        return true; // nothing there: civetweb answers 404
    }
    struct stat st {};
    directory = stat(resolved, &st) == 0 && S_ISDIR(st.st_mode);
    return inside(resolved, root);
}

} // namespace

int handle_static(mg_connection *conn, void *data) {
    const HostContext &host = *static_cast<const HostContext *>(data);
    const mg_request_info *ri = mg_get_request_info(conn);
    // The pages are only read. civetweb would answer the file-sharing
    // methods itself: PROPFIND with the names, sizes and dates of the files
    // that the refused directory listing hides, PUT and DELETE with a login
    // challenge of its own.
    std::string_view method = ri->request_method != nullptr ? ri->request_method : "";
    if (method != "GET" && method != "HEAD") {
        return send_reply(conn, 405, "The pages are only read.\n", "Allow: GET, HEAD\r\n");
    }
    std::string path = host.root + (ri->local_uri != nullptr ? ri->local_uri : "/");
    bool directory = false;
    bool ok = resolves_inside(path, host.root, directory);
    for (const char *index : kIndexFiles) {
        bool ignored;
        if (ok && directory) {
            ok = resolves_inside(path + "/" + index, host.root, ignored);
        }
    }
    if (!ok) {
        mg_send_http_error(conn, 404, "Not found\n");
        return 404;
    }
    return 0; // civetweb serves it
}

} // namespace cgihost

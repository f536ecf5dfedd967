-- wrk: the host benchmark's request, the same for cgi-host and lighttpd.
wrk.method = "POST"
wrk.body = "protocol=tcp&start_port=80&timer_enable=0&user_type=1&wan_host_flag=all"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"

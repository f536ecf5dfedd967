-- SPDX-License-Identifier: MIT
-- wrk: the host benchmark's request, the same for cgi-host and lighttpd,
-- and a check of every reply. wrk counts a reply that ends with its
-- connection both as a request and as a read error, so the figures to
-- compare are the replies counted here: status 200 and the expected body,
-- byte for byte.
--   wrk -s rule_check.lua URL -- EXPECTED_BODY
wrk.method = "POST"
wrk.body = "protocol=tcp&start_port=80&timer_enable=0&user_type=1&wan_host_flag=all"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  expected = args[1]
  good = 0
  wrong = 0
end

function response(status, headers, body)
  if status == 200 and (expected == nil or body == expected) then
    good = good + 1
  else
    wrong = wrong + 1
  end
end

function done(summary, latency, requests)
  local good_total, wrong_total = 0, 0
  for _, thread in ipairs(threads) do
    good_total = good_total + thread:get("good")
    wrong_total = wrong_total + thread:get("wrong")
  end
  io.write(string.format("checked: good=%d wrong=%d seconds=%.6f\n", good_total, wrong_total,
                         summary.duration / 1e6))
  for _, p in ipairs({50, 75, 90, 99}) do
    io.write(string.format("latency: p%d=%.3f\n", p, latency:percentile(p) / 1000))
  end
end

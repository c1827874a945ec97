#!/usr/bin/env python3
"""Instructions per request from two callgrind profiles of whole runs.

    bench/callgrind_share.py SMALL.out LARGE.out REQUESTS [--top N]

REQUESTS is how many more requests the LARGE run made; every figure is the
difference of the two profiles divided by it, so start-up and the sitemap
fall out. Prints the total, the share inside libcurl (what our code's calls
into libcurl cost, less what libcurl's calls back into our code cost), our
own share, and our own functions by their own cost: their instructions plus
what the C and C++ runtime functions they call directly cost (allocation,
copies, ...), since that is work they ask for.
"""
import collections
import re
import sys

RUNTIME = ("libc.so", "libstdc++", "libm.so", "ld-linux", "libgcc_s")
# The C++ runtime is linked into the command line; its allocation functions
# count as runtime calls of whoever calls them.
RUNTIME_FUNCTIONS = ("operator new", "operator delete")


def parse(path):
    names = {"ob": {}, "fl": {}, "fn": {}}
    self_cost = collections.Counter()  # (obj, fn) -> Ir
    edges = collections.Counter()  # ((obj, fn), (obj, fn)) -> inclusive Ir
    total = 0
    ob = fn = None
    cob = cfn = None
    pending_call = False

    def name(kind, value):
        m = re.match(r"\((\d+)\)(?:\s(.*))?$", value)
        if not m:
            return value
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
            return m.group(2)
        return names[kind].get(m.group(1), value)

    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            c = line[0]
            if c.isdigit() or c in "+-*":
                parts = line.split()
                ir = int(parts[1]) if len(parts) > 1 else 0
                if pending_call:
                    edges[((ob, fn), (cob or ob, cfn))] += ir
                    pending_call = False
                    cob = cfn = None
                else:
                    self_cost[(ob, fn)] += ir
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                ob = name("ob", value)
            elif key == "fn":
                fn = name("fn", value)
            elif key == "cob":
                cob = name("ob", value)
            elif key == "cfn":
                cfn = name("fn", value)
            elif key in ("fl", "fi", "fe", "cfi", "cfl"):
                name("fl", value)
            elif key == "calls":
                pending_call = True
            elif key == "summary" or key == "totals":
                total = max(total, int(value.split()[0]))
    if not total:
        total = sum(self_cost.values())
    return total, self_cost, edges


def shares(profile):
    total, self_cost, edges = profile
    is_curl = lambda o: o is not None and "libcurl" in o
    is_runtime = lambda o: o is not None and any(r in o for r in RUNTIME)
    # "???" holds the dynamic linker's stubs, called from the runtime.
    is_ours = lambda o: (o is not None and o != "???" and not is_curl(o) and not is_runtime(o)
                         and ".so" not in o)
    runtime_fn = lambda f: f is not None and f.startswith(RUNTIME_FUNCTIONS)
    ours = lambda k: is_ours(k[0]) and not runtime_fn(k[1]) and k[1] != "(below main)"
    runtime = lambda k: is_runtime(k[0]) or (is_ours(k[0]) and runtime_fn(k[1]))
    curl = 0
    own = collections.Counter()
    for (caller, callee), ir in edges.items():
        if is_curl(callee[0]) and not is_curl(caller[0]):
            curl += ir
        if is_curl(caller[0]) and is_ours(callee[0]):
            curl -= ir
        if ours(caller) and runtime(callee) and caller != callee:
            own[caller[1]] += ir
    for k, ir in self_cost.items():
        if ours(k):
            own[k[1]] += ir
    return total, curl, own


def main():
    args = sys.argv[1:]
    top = 40
    if "--top" in args:
        i = args.index("--top")
        top = int(args[i + 1])
        del args[i : i + 2]
    small, large, requests = args[0], args[1], int(args[2])
    ta, ca, oa = shares(parse(small))
    tb, cb, ob = shares(parse(large))
    per = lambda b, a: (b - a) / requests
    print("instructions per request: %.1f k" % (per(tb, ta) / 1e3))
    print("  in libcurl (called from our code): %.1f k" % (per(cb, ca) / 1e3))
    print("  our own (outside libcurl):         %.1f k" % (per(tb - cb, ta - ca) / 1e3))
    print("our functions by own cost (their instructions and the runtime calls they make):")
    rows = sorted(((per(ob[k], oa.get(k, 0)), k) for k in ob), reverse=True)
    for v, k in rows[:top]:
        print("%9.0f  %s" % (v, k[:140]))
    print("%9.0f  (sum of our functions)" % per(sum(ob.values()), sum(oa.values())))


if __name__ == "__main__":
    main()

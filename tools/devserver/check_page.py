#!/usr/bin/env python3
"""Checks the devserver's page as Chromium rendered it (its DOM after load)
against what the service received (GET /api/state).

Usage: check_page.py DOM_FILE STATE_FILE HOSTILE_NAME
Exits 0 when every rig's GPUs have their four charts carrying the uploaded
values, every rig shows how long ago it uploaded and is marked stale exactly
when the service counts it stale (at least one rig is, and one is not), and the
hostile rig's texts show as text without adding an element.
"""
import json
import re
import sys
from html.parser import HTMLParser

METRICS = ["utilizationPercent", "temperatureC", "powerWatts", "memoryUsedMb"]


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent = tag, dict(attrs), parent
        self.children, self.text = [], ""

    def find_all(self, tag=None, **attrs):
        for child in self.children:
            if (tag is None or child.tag == tag) and all(child.attrs.get(k.replace("_", "-")) == v
                                                         for k, v in attrs.items()):
                yield child
            yield from child.find_all(tag, **attrs)

    def all_text(self):
        return self.text + "".join(c.all_text() for c in self.children)


VOID = {"meta", "link", "br", "img", "input", "hr", "source", "wbr", "area", "base", "col", "embed", "track"}


class Tree(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#root", [], None)
        self.current = self.root

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.current)
        self.current.children.append(node)
        if tag not in VOID:
            self.current = node

    def handle_startendtag(self, tag, attrs):
        self.current.children.append(Node(tag, attrs, self.current))

    def handle_endtag(self, tag):
        node = self.current
        while node is not None and node.tag != tag:
            node = node.parent
        if node is not None and node.parent is not None:
            self.current = node.parent

    def handle_data(self, data):
        self.current.text += data


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def same(shown, uploaded):
    if uploaded is None:
        return shown == "null"
    return shown != "null" and abs(float(shown) - float(uploaded)) < 1e-9


def main():
    dom_file, state_file, hostile_name = sys.argv[1:4]
    tree = Tree()
    with open(dom_file, encoding="utf-8") as f:
        tree.feed(f.read())
    with open(state_file, encoding="utf-8") as f:
        state = json.load(f)
    root = tree.root

    refresh = [m for m in root.find_all("meta") if m.attrs.get("http-equiv") == "refresh"]
    check(len(refresh) == 1, "one refresh instruction")

    # Nothing that a rig sent became markup.
    for tag in ["script", "img", "iframe", "b", "object", "foreignobject"]:
        check(not list(root.find_all(tag)), f"no <{tag}> element in the page")

    charts = 0
    for device in state["devices"]:
        rigs = list(root.find_all("section", data_device=device["deviceId"]))
        check(len(rigs) == 1, f"one section for rig {device['deviceId']!r}")
        if not rigs:
            continue
        rig = rigs[0]
        heading = next(rig.find_all("h2"), None)
        check(heading is not None and heading.all_text().startswith(device["displayName"]),
              f"rig heading shows the display name {device['displayName']!r} as text")
        check(heading is not None and heading.all_text().endswith(" device " + device["deviceId"]),
              f"rig heading shows the device ID {device['deviceId']!r} beside the name")
        classes = rig.attrs.get("class", "").split()
        check(("stale" in classes) == device["stale"],
              f"rig {device['deviceId']!r} marked stale: {'stale' in classes}, the service says {device['stale']}")
        marks = [s for s in rig.find_all("span") if s.attrs.get("class") == "stale-mark"]
        check(len(marks) == (1 if device["stale"] else 0), f"rig {device['deviceId']!r}: a stale mark only when stale")
        alive = [p for p in rig.find_all("p") if "alive" in p.attrs.get("class", "").split()]
        ago = re.match(r"last upload (\d+) s ago at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC,",
                       alive[0].all_text() if alive else "")
        check(device["uploads"] == 0 or ago is not None,
              f"rig {device['deviceId']!r} shows how long ago it uploaded, to the second")
        if ago and device["stale"]:
            check(int(ago.group(1)) > 3 * device["intervalSeconds"],
                  f"stale rig {device['deviceId']!r} uploaded over three intervals ago (shows {ago.group(1)} s)")
        window = min(device["uploads"], 60)
        for gpu in device["gpus"]:
            sections = list(rig.find_all("section", data_uuid=gpu["uuid"]))
            check(len(sections) == 1, f"one section for GPU {gpu['uuid']!r}")
            if not sections:
                continue
            heading = next(sections[0].find_all("h3"), None)
            check(heading is not None and heading.all_text().startswith(gpu["name"]),
                  f"GPU heading shows the name {gpu['name']!r} as text")
            for metric in METRICS:
                figures = list(sections[0].find_all("figure", data_metric=metric))
                check(len(figures) == 1, f"{gpu['uuid']}: one {metric} chart")
                if not figures:
                    continue
                svg = next(figures[0].find_all("svg"), None)
                check(svg is not None, f"{gpu['uuid']}: {metric} chart is an inline SVG")
                if svg is None:
                    continue
                charts += 1
                values = svg.attrs.get("data-values", "").split(",")
                check(same(values[-1], gpu[metric]),
                      f"{gpu['uuid']}: {metric} chart ends with the uploaded {gpu[metric]} (has {values[-1]})")
                if device["displayName"] != hostile_name:
                    check(len(values) == window, f"{gpu['uuid']}: {metric} chart has {window} uploads (has {len(values)})")
                drawn = sum(len(p.attrs.get("points", "").split()) for p in svg.find_all("polyline"))
                lone = len([c for c in svg.find_all("circle") if c.attrs.get("class") != "now"])
                present = len([v for v in values if v != "null"])
                check(drawn + lone == present, f"{gpu['uuid']}: {metric} chart draws each of its {present} values")
                if gpu[metric] is not None:
                    caption = next(figures[0].find_all("span"), None)
                    check(caption is not None and caption.all_text().startswith(values[-1]),
                          f"{gpu['uuid']}: {metric} caption shows the latest value")
    check(charts > 0, "some charts")
    check(any(d["stale"] for d in state["devices"]), "a stale rig")
    check(not all(d["stale"] for d in state["devices"]), "a rig that is not stale")
    if failures:
        for f in failures:
            print("FAIL:", f)
        return 1
    stale = sum(d["stale"] for d in state["devices"])
    print(f"page check: {charts} charts carry the uploaded values; {stale} of {len(state['devices'])} rig(s) "
          "marked stale as the service counts them; rig texts stayed text")
    return 0


if __name__ == "__main__":
    sys.exit(main())

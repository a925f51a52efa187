#!/usr/bin/python3
"""The editors' panels for the frei0r plug-in, checked against the plug-in.

usage: check_descriptions.py PLUGIN KDENLIVE-XML SHOTCUT-FOLDER PROJECTS-FOLDER

- The names: Kdenlive's effect and Shotcut's filter name the service melt
  knows (melt -query filter=frei0r.noise-reducer, with FREI0R_PATH the
  plug-in's folder), and every parameter they set is one of its parameters.
- Every level 0..255, as each editor writes it into a project, shows as the
  same level when the project is opened again, and the plug-in (loaded here
  with ctypes) takes it as that level; the defaults show 16 and 32.

How each editor writes and shows a value, as they do it:
- Kdenlive writes level / factor with 6 significant digits (%.6g) and shows
  value x factor with its fraction cut off.
- Shotcut stores the double the panel sets and saves it with 6 significant
  digits; the panel shows Math.round(value x 255).
The levels the committed projects were given in each editor are checked
against those rules, so the rules are the editors' own.

Runs with Debian's /usr/bin/python3 and its standard library only.
"""
import ctypes
import math
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

SERVICE = 'frei0r.noise-reducer'
failures = []


def fail(message):
    failures.append(message)


def melt_parameters(plugin):
    env = dict(os.environ, FREI0R_PATH=os.path.dirname(plugin))
    env.pop('DISPLAY', None)
    text = subprocess.run(['melt', '-query', 'filter=' + SERVICE], env=env, capture_output=True, text=True,
                          timeout=60, check=True).stdout
    if 'identifier: ' + SERVICE not in text:
        sys.exit('melt does not know %s:\n%s' % (SERVICE, text))
    # The parameters' titles are the names hosts set them by.
    return re.findall(r'^\s+title: (\S+)$', text.split('parameters:', 1)[1], re.M)


class Plugin:
    """The built plug-in, asked which level a value gives."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.f0r_init()
        lib.f0r_construct.restype = ctypes.c_void_p
        lib.f0r_construct.argtypes = [ctypes.c_uint, ctypes.c_uint]
        lib.f0r_set_param_value.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        lib.f0r_get_param_value.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        lib.f0r_destruct.argtypes = [ctypes.c_void_p]
        self.lib = lib
        self.instance = lib.f0r_construct(8, 8)

    def level(self, value, index=0):
        v = ctypes.c_double(value)
        self.lib.f0r_set_param_value(self.instance, ctypes.byref(v), index)
        out = ctypes.c_double(-1)
        self.lib.f0r_get_param_value(self.instance, ctypes.byref(out), index)
        return round(out.value * 255)


def g6(x):
    return '%.6g' % x


def kdenlive(xml_path, names, plugin, projects):
    root = ET.parse(xml_path).getroot()
    if root.get('tag') != SERVICE or root.get('id') != SERVICE:
        fail('Kdenlive: the effect is tag=%r id=%r, not %s' % (root.get('tag'), root.get('id'), SERVICE))
    params = root.findall('parameter')
    if [p.get('name') for p in params] != names:
        fail('Kdenlive: parameters %s, melt has %s' % ([p.get('name') for p in params], names))
    rows = []
    for index, p in enumerate(params):
        factor = float(p.get('factor'))
        if (p.get('min'), p.get('max'), p.get('decimals')) != ('0', '255', '0'):
            fail('Kdenlive: %s is not a 0..255 slider of whole levels' % p.get('name'))
        if p.find('name') is None or not p.find('name').text or p.find('comment') is None:
            fail('Kdenlive: %s has no name or explanation' % p.get('name'))
        default = float(p.get('default'))
        shown = math.floor(default * factor)
        if shown != (16, 32)[index] or plugin.level(default, index) != shown:
            fail('Kdenlive: %s default %s shows %d and renders %d' % (p.get('name'), p.get('default'), shown,
                                                                     plugin.level(default, index)))
        for level in range(256):
            written = g6(level / factor)
            rows.append((p.get('name'), level, written, math.floor(float(written) * factor),
                         plugin.level(float(written), index)))
    # Levels given in Kdenlive's panel, as it wrote them.
    given = {
        'kdenlive.kdenlive': {'low': [20], 'high': [40]},
        'kdenlive-german.kdenlive': {'low': [3, 59], 'high': [200, 88]},
    }
    factors = {p.get('name'): float(p.get('factor')) for p in params}
    for project, levels in given.items():
        tree = ET.parse(os.path.join(projects, project))
        for f in tree.iter('filter'):
            props = {q.get('name'): q.text for q in f.findall('property')}
            if props.get('mlt_service') != SERVICE:
                continue
            for name, want in levels.items():
                written = [kv.split('=', 1)[1] for kv in props[name].split(';')]
                model = [g6(level / factors[name]) for level in want]
                if written != model:
                    fail('Kdenlive wrote %s=%s in %s for levels %s; the rule gives %s' % (name, written, project,
                                                                                        want, model))
    return rows


def shotcut(folder, names, plugin, projects):
    meta = open(os.path.join(folder, 'meta.qml')).read()
    ui = open(os.path.join(folder, 'ui.qml')).read()
    if "mlt_service: '%s'" % SERVICE not in meta:
        fail('Shotcut: meta.qml does not name %s' % SERVICE)
    if not re.search(r"qml: 'ui.qml'", meta):
        fail('Shotcut: meta.qml does not name ui.qml')
    used = set(re.findall(r"filter\.(?:set|getDouble)\('([^']+)'", ui))
    if used != set(names):
        fail('Shotcut: ui.qml sets %s, melt has %s' % (sorted(used), names))
    if re.search(r"filter\.set\('threads'", ui):
        fail('Shotcut: ui.qml sets threads')
    write = re.search(r'function valueOfLevel\(level\) \{\s*return level / ([0-9.]+);', ui)
    show = re.search(r'Math\.round\(value \* ([0-9.]+)\)', ui)
    defaults = [int(re.search(r'property int default%s: (\d+)' % n, ui).group(1)) for n in ('Low', 'High')]
    if not write or not show:
        sys.exit('Shotcut: ui.qml has no valueOfLevel/levelOfValue of the expected form')
    divisor, multiplier = float(write.group(1)), float(show.group(1))
    rows = []
    for index, name in enumerate(names):
        default = g6(defaults[index] / divisor)
        shown = round(float(default) * multiplier)
        if shown != (16, 32)[index] or plugin.level(float(default), index) != shown:
            fail('Shotcut: %s default %s shows %d' % (name, default, shown))
        for level in range(256):
            written = g6(level / divisor)
            rows.append((name, level, written, round(float(written) * multiplier),
                         plugin.level(float(written), index)))
    # Levels given in Shotcut's panel, per instance (keyframes in order).
    given = {
        'shotcut.mlt': [([20], [40])],
        'shotcut-two-instances.mlt': [([20], [40]), ([48], [16])],
        'shotcut-keyframes.mlt': [([20, 76], [40])],
    }
    for project, instances in given.items():
        tree = ET.parse(os.path.join(projects, project))
        written = [({q.get('name'): q.text for q in f.findall('property')}) for f in tree.iter('filter')]
        written = [tuple([kv.split('=')[-1] for kv in p[name].split(';')] for name in ('low', 'high'))
                   for p in written if p.get('mlt_service') == SERVICE]
        model = [tuple([g6(level / divisor) for level in levels] for levels in pair) for pair in instances]
        if written != model:
            fail('Shotcut wrote %s in %s for levels %s; the rule gives %s' % (written, project, instances, model))
    return rows


def report(editor, rows):
    wrong = [r for r in rows if not (r[1] == r[3] == r[4])]
    for r in wrong:
        fail('%s %s: level %d is written %s, shows %d, renders %d' % ((editor,) + r))
    # Both parameters share one rule; the table lists the low threshold.
    print('%s: level -> value written -> level shown -> level rendered (%d of %d levels round-trip)'
          % (editor, len(rows) - len(wrong), len(rows)))
    low = [r for r in rows if r[0] == rows[0][0]]
    for start in range(0, 256, 4):
        print('  ' + '   '.join('%3d -> %-9s -> %3d -> %3d' % r[1:] for r in low[start:start + 4]))


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.split('\n\n')[1])
    plugin_path, kdenlive_xml, shotcut_folder, projects = sys.argv[1:]
    if shutil.which('melt') is None:
        if os.environ.get('NOISE_REDUCER_REQUIRE_HOSTS') == '1':
            sys.exit('melt is not on the PATH, and the editor cases are required (NOISE_REDUCER_REQUIRE_HOSTS)')
        print('SKIPPED: melt is not on the PATH')
        sys.exit(77)
    # The panels describe the two thresholds, the plug-in's first two
    # parameters; the switch and the noise level after them (auto, noise)
    # are not on the panels yet.
    names = melt_parameters(plugin_path)[:2]
    plugin = Plugin(plugin_path)
    report('Kdenlive', kdenlive(kdenlive_xml, names, plugin, projects))
    report('Shotcut', shotcut(shotcut_folder, names, plugin, projects))
    if failures:
        print('\n'.join(['FAILED:'] + failures[:40]), file=sys.stderr)
        sys.exit(1)
    print('the panels name melt\'s parameters %s, show 16 and 32 by default, and every level round-trips'
          % names)


main()

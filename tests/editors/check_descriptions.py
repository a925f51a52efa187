#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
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
  digits; the panel shows Math.round(value x 255) (panel.js, whose numbers
  panel_test.qml also runs in Qt's engine).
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
    """The built plug-in, asked what a value sets."""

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

    def read_back(self, value, index):
        v = ctypes.c_double(value)
        self.lib.f0r_set_param_value(self.instance, ctypes.byref(v), index)
        out = ctypes.c_double(-1)
        self.lib.f0r_get_param_value(self.instance, ctypes.byref(out), index)
        return out.value

    def setting(self, name, value, index):
        """What the plug-in takes a value as: a threshold level, a noise
        level (to a hundredth), or the switch (0 or 1)."""
        got = self.read_back(value, index)
        if name == 'noise':
            return round(got * 255, 2)
        if name == 'auto':
            return got
        return round(got * 255)


def g6(x):
    return '%.6g' % x


def tenths(x):
    return math.floor(x * 10 + 0.5) / 10


# What the panels offer: every threshold level, every tenth of a noise level.
SETTINGS = {'low': list(range(256)), 'high': list(range(256)), 'noise': [k / 10 for k in range(641)],
            'auto': [0, 1]}
DEFAULTS = {'low': 16, 'high': 32, 'noise': 0, 'auto': 0}


def kdenlive(xml_path, names, plugin, projects):
    root = ET.parse(xml_path).getroot()
    if root.get('tag') != SERVICE or root.get('id') != SERVICE:
        fail('Kdenlive: the effect is tag=%r id=%r, not %s' % (root.get('tag'), root.get('id'), SERVICE))
    params = root.findall('parameter')
    if [p.get('name') for p in params] != names:
        fail('Kdenlive: parameters %s, melt has %s' % ([p.get('name') for p in params], names))
    rows = []
    writers = {}
    for index, p in enumerate(params):
        name = p.get('name')
        if p.find('name') is None or not p.find('name').text or p.find('comment') is None:
            fail('Kdenlive: %s has no name or explanation' % name)
        if name == 'auto':
            if p.get('type') != 'bool':
                fail('Kdenlive: auto is not a switch')
            write = lambda on: str(on)
            show = lambda text: int(text)
        else:
            factor = float(p.get('factor'))
            decimals = int(p.get('decimals'))
            want = ('0', '255', 0) if name in ('low', 'high') else ('0', '64', 1)
            if (p.get('min'), p.get('max'), decimals) != want:
                fail('Kdenlive: %s is not a %s..%s slider with %d decimals' % ((name,) + want))
            # Written with 6 significant digits; shown cut off without
            # decimals, rounded to them with.
            write = lambda x, f=factor: g6(x / f)
            show = (lambda text, f=factor: math.floor(float(text) * f)) if decimals == 0 else \
                (lambda text, f=factor: tenths(float(text) * f))
        writers[name] = write
        default = p.get('default')
        if show(default) != DEFAULTS[name] or plugin.setting(name, float(default), index) != DEFAULTS[name]:
            fail('Kdenlive: %s default %s shows %s and works as %s' % (name, default, show(default),
                                                                      plugin.setting(name, float(default), index)))
        for x in SETTINGS[name]:
            written = write(x)
            rows.append((name, x, written, show(written), plugin.setting(name, float(written), index)))
    # Settings given in Kdenlive's panel, as it wrote them.
    given = {
        'kdenlive.kdenlive': {'low': [20], 'high': [40]},
        'kdenlive-german.kdenlive': {'low': [3, 59], 'high': [200, 88]},
        'kdenlive-noise.kdenlive': {'low': [20], 'high': [40], 'auto': [0], 'noise': [25.7]},
    }
    for project, settings in given.items():
        tree = ET.parse(os.path.join(projects, project))
        for f in tree.iter('filter'):
            props = {q.get('name'): q.text for q in f.findall('property')}
            if props.get('mlt_service') != SERVICE:
                continue
            for name, want in settings.items():
                written = [kv.split('=', 1)[-1] for kv in props[name].split(';')]
                model = [writers[name](x) for x in want]
                if written != model:
                    fail('Kdenlive wrote %s=%s in %s for %s; the rule gives %s' % (name, written, project, want,
                                                                                 model))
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
    preset = re.search(r"parameters: \[([^]]*)\]", ui)
    if not preset or set(re.findall(r"'([^']+)'", preset.group(1))) != set(names):
        fail('Shotcut: the preset does not keep every parameter')
    if re.search(r"filter\.set\('threads'", ui):
        fail('Shotcut: ui.qml sets threads')
    # The panel's own numbers (panel.js): a level or a noise level is
    # written as x / N, and shown as the nearest level, or the nearest tenth
    # of x * M / 10.
    numbers = open(os.path.join(folder, 'panel.js')).read()
    if not re.search(r"^import 'panel\.js' as Panel$", ui, re.M):
        fail('Shotcut: ui.qml does not import panel.js')
    write = re.search(r'function valueOfLevel\(level\) \{\s*return level / ([0-9.]+);', numbers)
    show = re.search(r'Math\.round\(value \* ([0-9.]+)\)\)\);', numbers)
    show_noise = re.search(r'Math\.round\(value \* ([0-9.]+)\)+ / 10;', numbers)
    if not write or not show or not show_noise:
        sys.exit('Shotcut: panel.js has no valueOfLevel/levelOfValue/noiseOfValue of the expected form')
    divisor, multiplier, noise_multiplier = (float(m.group(1)) for m in (write, show, show_noise))
    defaults = {n: float(re.search(r'property (?:int|real) default%s: ([0-9.]+)' % n.capitalize(), ui).group(1))
                for n in ('low', 'high', 'noise')}
    defaults['auto'] = float(re.search(r"filter\.set\('auto', ([0-9]+)\);", ui).group(1))
    writers = {
        'low': lambda x: g6(x / divisor), 'high': lambda x: g6(x / divisor),
        'noise': lambda x: g6(x / divisor), 'auto': lambda on: str(on),
    }
    shows = {
        'low': lambda t: round(float(t) * multiplier), 'high': lambda t: round(float(t) * multiplier),
        'noise': lambda t: math.floor(float(t) * noise_multiplier + 0.5) / 10,
        'auto': lambda t: 1 if float(t) > 0.5 else 0,
    }
    rows = []
    for index, name in enumerate(names):
        default = writers[name](int(defaults[name]) if name != 'noise' else defaults[name])
        if shows[name](default) != DEFAULTS[name] or plugin.setting(name, float(default), index) != DEFAULTS[name]:
            fail('Shotcut: %s default %s shows %s' % (name, default, shows[name](default)))
        for x in SETTINGS[name]:
            written = writers[name](x)
            rows.append((name, x, written, shows[name](written), plugin.setting(name, float(written), index)))
    # Settings given in Shotcut's panel, per instance (keyframes in order).
    given = {
        'shotcut.mlt': [{'low': [20], 'high': [40]}],
        'shotcut-two-instances.mlt': [{'low': [20], 'high': [40]}, {'low': [48], 'high': [16]}],
        'shotcut-keyframes.mlt': [{'low': [20, 76], 'high': [40]}],
        'shotcut-auto.mlt': [{'low': [20], 'high': [40], 'auto': [1]}],
    }
    for project, instances in given.items():
        tree = ET.parse(os.path.join(projects, project))
        filters = [({q.get('name'): q.text for q in f.findall('property')}) for f in tree.iter('filter')]
        filters = [f for f in filters if f.get('mlt_service') == SERVICE]
        written = [{name: [kv.split('=')[-1] for kv in f[name].split(';')] for name in want}
                   for f, want in zip(filters, instances)]
        model = [{name: [writers[name](x) for x in xs] for name, xs in want.items()} for want in instances]
        if len(filters) != len(instances) or written != model:
            fail('Shotcut wrote %s in %s for %s; the rule gives %s' % (written, project, instances, model))
    return rows


def report(editor, rows):
    wrong = [r for r in rows if not (r[1] == r[3] == r[4])]
    for r in wrong:
        fail('%s %s: %s is written %s, shows %s, works as %s' % ((editor,) + r))
    print('%s: setting -> value written -> shown -> taken by the plug-in (%d of %d settings round-trip)'
          % (editor, len(rows) - len(wrong), len(rows)))
    # The thresholds share one rule: the table lists the low one, then every
    # whole noise level.
    low = [r for r in rows if r[0] == 'low']
    for start in range(0, len(low), 4):
        print('  ' + '   '.join('%3d -> %-9s -> %3d -> %3d' % r[1:] for r in low[start:start + 4]))
    noise = [r for r in rows if r[0] == 'noise' and r[1] == int(r[1])]
    for start in range(0, len(noise), 4):
        print('  noise ' + '   '.join('%4.1f -> %-9s -> %4.1f -> %5.2f' % r[1:] for r in noise[start:start + 4]))


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.split('\n\n')[1])
    plugin_path, kdenlive_xml, shotcut_folder, projects = sys.argv[1:]
    if shutil.which('melt') is None:
        if os.environ.get('NOISE_REDUCER_REQUIRE_HOSTS') == '1':
            sys.exit('melt is not on the PATH, and the editor cases are required (NOISE_REDUCER_REQUIRE_HOSTS)')
        print('SKIPPED: melt is not on the PATH')
        sys.exit(77)
    names = melt_parameters(plugin_path)
    plugin = Plugin(plugin_path)
    report('Kdenlive', kdenlive(kdenlive_xml, names, plugin, projects))
    report('Shotcut', shotcut(shotcut_folder, names, plugin, projects))
    if failures:
        print('\n'.join(['FAILED:'] + failures[:40]), file=sys.stderr)
        sys.exit(1)
    print('the panels name melt\'s parameters %s, show their defaults (16, 32, off, 0), and every setting '
          'round-trips' % names)


main()

#!/usr/bin/env python3
"""Checks that every include between source folders follows a link edge of CMake.

Each source folder is one library (trelvo_module in its CMakeLists.txt); a file may include
headers of its own library, of the libraries it links (transitively) and of include/. Test
programs (trelvo_test_dir) may include what the libraries they link may, tests/support and
tests/standin; the stand-in algorithm library what algolib may; benchmarks what trelvo_engine (or their own libraries) may. Prints each include
that no edge allows and fails when there is one. Inside a library whose folders are layers (portable/), a file
includes only headers of its own folder, of the folders below it and of include/.
"""
import os
import re
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.chdir(root)

modules = {}  # name -> (folder, deps)
tests = {}  # folder -> libs
for dirpath, _, files in os.walk('.'):
    if dirpath.startswith(('./build', './.git')) or 'CMakeLists.txt' not in files:
        continue
    folder = os.path.normpath(dirpath)
    text = open(os.path.join(dirpath, 'CMakeLists.txt')).read()
    for m in re.finditer(r'trelvo_module\((\w+)([^)]*)\)', text):
        args = m.group(2).split()
        deps = []
        if 'DEPS' in args:
            i = args.index('DEPS') + 1
            while i < len(args) and args[i] not in ('LIBS', 'FLAT'):
                deps.append(args[i])
                i += 1
        modules[m.group(1)] = [folder, deps]
    for m in re.finditer(r'target_link_libraries\(trelvo_(\w+) \w+ "\$<LINK_LIBRARY:WHOLE_ARCHIVE,([\w,]+)>"\)', text):
        modules[m.group(1)][1] += [t.replace('trelvo_', '', 1) for t in m.group(2).split(',')]
    for m in re.finditer(r'trelvo_test_dir\((\w+)([^)]*)\)', text):
        tests[folder] = [t.replace('trelvo_', '', 1) for t in m.group(2).split() if t.startswith('trelvo_')]


def closure(names):
    seen, todo = set(), list(names)
    while todo:
        n = todo.pop()
        if n in seen or n not in modules:
            continue
        seen.add(n)
        todo += modules[n][1]
    return seen


def module_of(path):
    best = None
    for name, (folder, _) in modules.items():
        if path.startswith(folder + '/') and (best is None or len(folder) > len(modules[best][0])):
            best = name
    return best


# The layout's order: a library links only libraries below it (or beside it, where listed). The
# libraries of subfolders (portable/core, generation/finddefect, ...) take their folder's place and
# may link each other.
levels = {'platform': 0, 'settings': 1, 'templates': 1, 'algolib': 2, 'engine_kernels': 3, 'engine_defect': 3,
          'portable': 4, 'filters': 5, 'filters_odml': 5, 'filters_gridremoval': 5, 'generation': 5,
          'generation_finddefect': 5,
          'engine_methods': 6, 'engine_calibration': 7, 'engine': 8, 'host': 9}
beside = {('templates', 'settings'), ('engine_defect', 'engine_kernels'), ('filters', 'filters_odml'),
          ('filters', 'filters_gridremoval'), ('generation', 'generation_finddefect')}
bench_libs = {'kernels_bench': ['engine_kernels'], 'finddefect_bench': ['generation_finddefect'],
              'portable_core_bench': ['portable'], 'appliers_bench': ['portable'], 'odml_bench': ['filters_odml'],
              'classic_generation_bench': ['generation']}
# Folders of one library in their order: a file of a folder includes headers of its own folder and of the folders
# before it; the files at the library's top (the facade) may include every folder.
folder_layers = {'portable': ['core', 'files', 'corrections', 'generators']}
# Fuzz targets link the find-defect library, the portable core and the readers, and what fuzz_libs_<name> of
# fuzz/CMakeLists.txt adds.
fuzz_libs = {'odml_fuzz': ['filters_odml'], 'grid_removal_fuzz': ['filters_gridremoval'],
             'engine_template_fuzz': ['engine'], 'frame_road_fuzz': ['engine'],
             'generic_road_fuzz': ['engine'], 'FuzzEngine': ['engine']}
# Benchmarks that link the shared test support (bench/CMakeLists.txt) for the files they set up.
bench_support = {'engine_bench', 'generation_road_bench'}
faults = []


def folder_rank(path):
    """(library, rank) of a file of a library whose folders are layers: its folder's place in the list (None for a
    folder the list does not hold), or one above the last for the files at the library's top; None elsewhere."""
    for lib, order in folder_layers.items():
        if path.startswith(lib + '/'):
            sub = path[len(lib) + 1:].split('/')
            if len(sub) == 1:
                return lib, len(order)
            return lib, order.index(sub[0]) if sub[0] in order else None
    return None


files = subprocess.check_output(['git', 'ls-files', '*.cpp', '*.h', '*.c'], text=True).split()
for path in files:
    if path.startswith('fuzz/'):
        name = os.path.splitext(os.path.basename(path))[0]
        allowed, own = closure(['generation_finddefect', 'portable', 'templates', 'settings', 'platform'] +
                               fuzz_libs.get(name, [])), []
    elif path.startswith('bench/'):
        name = os.path.splitext(os.path.basename(path))[0]
        allowed, own = closure(bench_libs.get(name, ['engine'])), ['bench']
        if name in bench_support:
            own.append('tests/support')
    elif path.startswith('tests/standin/'):
        # The stand-in algorithm library links trelvo_algolib for the records it implements.
        allowed, own = closure(['algolib']), ['tests/standin']
    elif path.startswith('tests/support/'):
        # trelvo_test_support links the template files and the platform (tests/CMakeLists.txt); its headers
        # are compiled into the test programs that include them, which link what the headers use.
        allowed = closure(['templates', 'platform'] if path.endswith('.cpp') else ['engine'])
        own = ['tests/support', 'tests/standin']
    elif path.startswith('tests/'):
        folder = os.path.dirname(path)
        while folder and folder not in tests:
            folder = os.path.dirname(folder)
        allowed = closure(tests.get(folder, []))
        # Files of one test program (its folder and subfolders) may include each other.
        own = ['tests/support', 'tests/standin', folder or os.path.dirname(path)]
    else:
        mod = module_of(path)
        if mod is None:
            continue
        allowed, own = closure([mod]), []
    rank = folder_rank(path)
    if rank is not None and rank[1] is None:
        faults.append(f'{path}: {os.path.dirname(path)} is not in the folder layers of {rank[0]}')
        rank = None
    for line_no, line in enumerate(open(path), 1):
        m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
        if not m:
            continue
        target = m.group(1)
        if '/' not in target or target.startswith('include/'):
            continue  # include/: the host-facing headers every folder may use
        if any(target.startswith(o + '/') for o in own):
            continue
        mod = module_of(target)
        if mod is None or mod not in allowed:
            faults.append(f'{path}:{line_no}: includes {target} ({mod or "no library"}) without a link edge')
        elif rank is not None:
            other = folder_rank(target)
            if other is not None and other[0] == rank[0] and (other[1] or 0) > rank[1]:
                faults.append(f'{path}:{line_no}: includes {target}, a folder above {os.path.dirname(path)}')


def placed(name):
    """The layout name of a library: its own, or that of the nearest folder above it that has one
    (portable/core places as portable)."""
    if name in levels:
        return name
    folder = modules[name][0] if name in modules else ''
    while '/' in folder:
        folder = folder.rsplit('/', 1)[0]
        for other, (f, _) in modules.items():
            if f == folder and other in levels:
                return other
    return None


for name, (folder, deps) in modules.items():
    for d in deps:
        a, b = placed(name), placed(d)
        if a is None or b is None:
            faults.append(f'{folder}/CMakeLists.txt: {name} -> {d}: a library the layout does not place')
        elif levels[b] > levels[a] or (levels[b] == levels[a] and a != b and (a, b) not in beside):
            faults.append(f'{folder}/CMakeLists.txt: {name} links {d}, which is not below it')
for f in faults:
    print(f)
if faults:
    sys.exit(1)
print(f'includes: {len(files)} files follow the link edges')

#!/usr/bin/env python3
"""Writes the seed scripts of the fuzzer into fuzz/corpus/ (format: fuzz/host_script.h).

Run it again after changing the script format; the files it writes are committed. Inputs that
once broke the plug-in live beside them as regression-*.bin and are not touched here.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Opcodes.
CALL, FRAME, CREATE, DESTROY, TIME, BEAT, PARAM, RESIZE = range(8)
# Id bytes: live, destroyed, foreign, null (the rest of the byte picks which one).
def live(k=0): return 0 | (k << 2)
def stale(k=0): return 1 | (k << 2)
def foreign(k=0): return 2 | (k << 2)
NULL = 3
# Table positions of side(), f32() and f64() values.
SIDE = {1: 0, 2: 1, 3: 2, 4: 3, 7: 4, 8: 5, 16: 6, 17: 7, 31: 8, 64: 9, 0: 10, 100: 11, 255: 12, 256: 13,
        4000: 14, 4096: 15, 16384: 16, 16385: 17, 65535: 18, 0x7FFFFFFF: 19, 0x80000000: 20, 0xFFFFFFFF: 21}
F32 = {'0': 0, '-0': 1, '1': 2, '-1': 3, '0.5': 4, '0.25': 5, '0.999': 6, '2': 7, '3': 8, '10': 9, '120': 10,
       '-120': 11, '4096': 12, 'denormal': 13, 'min': 14, 'max': 15, '-max': 16, '1e30': 17, '-1e30': 18,
       'inf': 19, '-inf': 20, 'nan': 21, '-nan': 22, 'snan': 23, '0.05': 24, '0.9': 25, '7.25': 26, '11': 27}
F64 = {'0': 0, '-0': 1, '1': 2, '1/60': 3, '0.5': 4, '-1': 5, '3': 6, '4096': 7, '1e9': 8, '2^53': 9, 'min': 10,
       'denormal': 11, 'max': 12, '-max': 13, '1e300': 14, '-1e300': 15, 'inf': 16, '-inf': 17, 'nan': 18, '-nan': 19}
def frame_time(n): return 20 + n  # 1 + n / 60 seconds

# Product parameters (index byte is taken modulo the count + 2).
P = {'Mode': 0, 'Pulse': 5, 'Levels': 7, 'Volume_3D': 8, 'Motion_Mode': 10, 'Motion': 11, 'Studio_3D': 14,
     'Debris': 15, 'Material': 18, 'Edge_Smooth': 19, 'Inertia': 20, 'Scope': 21, 'Mask_Source': 22,
     'Render_Scale': 24}


def create(w, h, offsets=0, null=False):
    return [CREATE, offsets, SIDE[w], SIDE[h], 0 if null else 1]

def resize(who, w, h, null=False):
    return [RESIZE, who, 0, SIDE[w], SIDE[h], 0 if null else 1]

# fb: 0..4 float outputs 1x1, 3x2, 16x9, 64x16, 2x64; 5 incomplete; 6 the default framebuffer.
# tex: 0..5 textures 1x1, 3x2 in 4x4, 16x9 in 32x16, 64x16 float, 1x64 half, 200x2 in 256x2;
#      6..9 names 0, never made, deleted, a 3D texture; 10 the output itself.
def frame(who=live(0), fb=3, vp=0, count=0, tex=3, lie=()):
    lie_bits = 0
    sides = []
    for i, v in enumerate(lie):
        if v is not None:
            lie_bits |= 1 << i
            sides.append(SIDE[v])
    return [FRAME, who, fb, vp, count, tex, lie_bits] + sides

def time(who, key=None, n=None):
    return [TIME, who, F64[key] if key is not None else frame_time(n)]

def beat(who, bpm, phase):
    return [BEAT, who, F32[bpm], F32[phase]]

def param(who, name, value):
    return [PARAM, who, P[name], F32[value]]

def destroy(who):
    return [DESTROY, who]

def call(code, who, *payload):
    return [CALL, code, who] + list(payload)

# Inputs of generic calls, byte for byte as buildInput reads them (first byte: 0 = null).
def number(i):  # an index below 64, for the codes that take a number
    return [1, 0, i]
def raw(value):  # 64 raw bits, for the codes that take a number or none
    return [1, 1] + list(value.to_bytes(8, 'little'))
def null():  # for the codes that take a number
    return [0, 0, 0]
def element(p, e):  # codes 35, 36, 44, 48
    return [1, p, e]
def text_request(size_pos, index, buffer=True):  # codes 50, 51; sizes 0, 1, 2, 3, 5, 8, 16, 100
    return [1, size_pos, index, 1 if buffer else 0]
def events(capacity, array=True):
    return [1, capacity, 1 if array else 0]
def text(t):
    return [len(t)] + list(t)


seeds = {
    'frames': create(64, 16) + time(live(), n=0) + frame() + time(live(), n=1) + frame() + time(live(), n=2)
              + frame(fb=2, tex=2) + destroy(live()),
    'stale-ids': create(64, 16) + destroy(live()) + frame(stale()) + param(stale(), 'Scope', '1')
                 + time(stale(), '3') + beat(stale(), '120', '0.5') + resize(stale(), 16, 16)
                 + call(46, stale(), *events(2)) + call(51, stale(), *text_request(4, 0)) + call(35, stale(), *element(0, 0))
                 + call(31, stale(), *number(0)) + call(45, foreign(1), *number(1)) + call(17, foreign(0), 3, 0, 0, 3, 0)
                 + call(9, foreign(1), *number(0)) + call(19, foreign(2), *null())
                 + destroy(stale()) + destroy(foreign(3)) + destroy(NULL),
    'hostile-params': create(64, 16) + sum((param(live(), n, v) for n in P for v in ('nan', 'inf', '-max', 'denormal')), [])
                      + frame() + sum((param(live(), n, v) for n in P for v in ('1e30', '-1')), []) + frame(),
    'times-and-tempos': create(64, 16) + param(live(), 'Scope', '1') + param(live(), 'Motion_Mode', '1')
                        + sum((time(live(), k) + frame() for k in ('nan', 'inf', '-inf', '1e300', 'denormal', '-0')), [])
                        + sum((beat(live(), b, p) + frame() for b, p in (('0', 'nan'), ('-120', 'inf'), ('nan', '7.25'),
                                                                          ('inf', '-1e30'))), []),
    'size-churn': create(64, 16) + frame() + resize(live(), 1, 1) + frame(fb=0, tex=0) + resize(live(), 4000, 16)
                  + frame(vp=3 * 4 + 1, tex=5) + resize(live(), 0, 0) + frame(fb=1, tex=1, lie=(255, 1, 256, 1))
                  + resize(live(), 0xFFFFFFFF, 1) + frame(vp=4 * 4 + 1, tex=4) + resize(live(), 16, 16, null=True),
    'failing-frames': create(64, 16) + frame(tex=6) + frame(tex=7) + frame(tex=8) + frame(tex=9) + frame(fb=5)
                      + frame(fb=6) + frame(count=3) + frame(count=1 << 3) + frame(count=2 << 3) + frame(count=3 << 3),
    'debris-and-scale': create(64, 16) + param(live(), 'Material', '11') + param(live(), 'Debris', '1')
                        + param(live(), 'Scope', '1') + param(live(), 'Motion_Mode', '1') + param(live(), 'Render_Scale', '3')
                        + param(live(), 'Studio_3D', '1') + param(live(), 'Volume_3D', '1')
                        + sum((time(live(), n=i) + frame() for i in range(3)), []),
    'many-instances': create(64, 16) + create(16, 4) + create(31, 8) + create(4000, 16) + create(7, 3)
                      + sum((frame(live(k), fb=k % 5, tex=k) for k in range(4)), [])
                      + destroy(live(2)) + destroy(live(0)) + frame(stale(0)) + destroy(live(0)) + destroy(live(0)),
    'codes-beyond-the-table': sum((call(c, who, *raw(0x1234)) for c in (1, 3, 11, 12, 14, 24, 30, 52, 63)
                                   + tuple(range(64, 75)) for who in (NULL, foreign(0))), [])
                              + call(255, NULL, 0x12, 0x34, 0x56, 0x78, *null()),
    'structures': create(64, 16)
                  + call(50, NULL, *text_request(4, 0)) + call(51, live(), *text_request(6, 3))
                  + call(51, live(), *text_request(1, 63)) + call(51, live(), *text_request(0, 2))
                  + call(39, live(), 1, 3, *text(b'ABCDE'), *text(bytes([0xFF, 0x80, 0x01])))
                  + call(42, NULL, 1, 3) + call(41, NULL, 1, 63) + call(46, live(), *events(0))
                  + call(46, live(), *events(4, array=False)) + call(46, live(), *events(1))
                  + call(37, live(), 1, 18, 0, F32['nan']) + call(36, live(), *element(18, 11))
                  + call(44, NULL, *element(0, 0)) + call(48, NULL, *element(0, 0))
                  + call(20, live(), 0, 0) + call(38, live(), 0, 0, 0) + call(8, live(), 0, 0, 0, 0)
                  + call(23, live(), 0, 0, 0, 0, 0) + call(18, NULL, 0, 0, 0, 0, 0) + call(17, live(), 3, 0, 3 << 3, 3, 0)
                  + call(2, NULL, *number(0)) + call(4, NULL, *number(0)) + call(34, NULL, *number(0)) + frame(),
}

for name, script in seeds.items():
    with open(os.path.join(HERE, 'corpus', 'seed-' + name + '.bin'), 'wb') as f:
        f.write(bytes(b & 0xFF for b in script))
print('wrote', len(seeds), 'seeds')

#!/usr/bin/python3
"""Writes the small ONNX models that the tests and the demonstration run use.

Run with Debian's interpreter (python3-onnx, python3-numpy):
    /usr/bin/python3 gen_models.py TEST_MODELS_DIR MODELS_DIR
Every model and its behaviour is listed in README.md beside this file.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto
from onnx import helper as h
from onnx import numpy_helper

import gen_vision

FLOAT = TensorProto.FLOAT
RATE = 48000
HOP = 480


def save(path, nodes, inputs, outputs, meta, initializers=()):
    graph = h.make_graph(nodes, os.path.basename(path), inputs, outputs, list(initializers))
    model = h.make_model(graph, opset_imports=[h.make_opsetid("", 17)], producer_name="sorvil")
    model.ir_version = 8
    h.set_model_props(model, {k: str(v) for k, v in meta.items()})
    onnx.checker.check_model(model)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def const(name, values):
    return numpy_helper.from_array(np.asarray(values, dtype=np.float32), name)


def ints(name, values):
    return numpy_helper.from_array(np.asarray(values, dtype=np.int64), name)


def tensor(name, dims, elem=FLOAT):
    return h.make_tensor_value_info(name, elem, dims)


def stream_meta(hop=HOP, state=0, latency=None, name=None, rate=RATE, contract=1):
    meta = {"kd.contract": contract, "kd.sample_rate": rate, "kd.hop": hop, "kd.state_size": state}
    if latency is not None:
        meta["kd.latency_samples"] = latency
    if name is not None:
        meta["kd.model_name"] = name
    return meta


def state_dims(state):
    return [state if state > 0 else 1]


def stream_io(hop, state, elem=FLOAT, names=("audio_in", "state_in", "audio_out", "state_out")):
    s = state_dims(state)
    return ([tensor(names[0], [hop], elem), tensor(names[1], s, elem)],
            [tensor(names[2], [hop], elem), tensor(names[3], s, elem)])


def passthrough(path, meta, hop=HOP, state=0, elem=FLOAT,
                names=("audio_in", "state_in", "audio_out", "state_out")):
    """audio_out = audio_in, state_out = state_in."""
    ins, outs = stream_io(hop, state, elem, names)
    nodes = [h.make_node("Identity", [names[0]], [names[2]]),
             h.make_node("Identity", [names[1]], [names[3]])]
    save(path, nodes, ins, outs, meta)


def gain(path, factor, meta):
    ins, outs = stream_io(HOP, 0)
    nodes = [h.make_node("Mul", ["audio_in", "g"], ["audio_out"]),
             h.make_node("Identity", ["state_in"], ["state_out"])]
    save(path, nodes, ins, outs, meta, [const("g", [factor])])


def delay_line(path, latency, meta, hop=HOP):
    """A true delay line: the state holds the last `latency` samples."""
    ins, outs = stream_io(hop, latency)
    nodes = [
        h.make_node("Concat", ["state_in", "audio_in"], ["cat"], axis=0),
        h.make_node("Slice", ["cat", "s0", "s1"], ["audio_out"]),
        h.make_node("Slice", ["cat", "s1", "s2"], ["state_out"]),
    ]
    inits = [ints("s0", [0]), ints("s1", [hop]), ints("s2", [hop + latency])]
    save(path, nodes, ins, outs, meta, inits)


def counter(path, meta, state=4):
    """audio_out = audio_in + state[0]; state_out = state + 1 (counts model steps)."""
    ins, outs = stream_io(HOP, state)
    nodes = [
        h.make_node("Gather", ["state_in", "i0"], ["s0"], axis=0),
        h.make_node("Add", ["audio_in", "s0"], ["audio_out"]),
        h.make_node("Add", ["state_in", "one"], ["state_out"]),
    ]
    save(path, nodes, ins, outs, meta, [ints("i0", [0]), const("one", [1.0])])


def sqrt_counter(path, meta, state=4):
    """audio_out = sqrt(audio_in) + state[0]; state_out = state + 1: fails on negative input."""
    ins, outs = stream_io(HOP, state)
    nodes = [
        h.make_node("Gather", ["state_in", "i0"], ["s0"], axis=0),
        h.make_node("Sqrt", ["audio_in"], ["r"]),
        h.make_node("Add", ["r", "s0"], ["audio_out"]),
        h.make_node("Add", ["state_in", "one"], ["state_out"]),
    ]
    save(path, nodes, ins, outs, meta, [ints("i0", [0]), const("one", [1.0])])


def sqrt_model(path, meta):
    """audio_out = sqrt(audio_in): NaN for any negative sample."""
    ins, outs = stream_io(HOP, 0)
    nodes = [h.make_node("Sqrt", ["audio_in"], ["audio_out"]),
             h.make_node("Identity", ["state_in"], ["state_out"])]
    save(path, nodes, ins, outs, meta)


def bench(path, meta, state=256, width=512, seed=7):
    """A few dense layers over the hop and the state: a realistic per-hop cost."""
    rng = np.random.default_rng(seed)
    n_in = HOP + state

    def dense(name, rows, cols):
        w = rng.standard_normal((rows, cols)).astype(np.float32) / np.sqrt(rows)
        return const(name + "_w", w), const(name + "_b", np.zeros(cols, np.float32))

    inits = []
    for name, rows, cols in (("l1", n_in, width), ("l2", width, width), ("l3", width, HOP),
                             ("l4", width, state)):
        inits.extend(dense(name, rows, cols))
    inits.append(const("mix", [0.01]))
    nodes = [
        h.make_node("Concat", ["audio_in", "state_in"], ["x"], axis=0),
        h.make_node("MatMul", ["x", "l1_w"], ["a1"]),
        h.make_node("Add", ["a1", "l1_b"], ["b1"]),
        h.make_node("Tanh", ["b1"], ["h1"]),
        h.make_node("MatMul", ["h1", "l2_w"], ["a2"]),
        h.make_node("Add", ["a2", "l2_b"], ["b2"]),
        h.make_node("Tanh", ["b2"], ["h2"]),
        h.make_node("MatMul", ["h2", "l3_w"], ["a3"]),
        h.make_node("Add", ["a3", "l3_b"], ["b3"]),
        h.make_node("Tanh", ["b3"], ["t3"]),
        h.make_node("Mul", ["t3", "mix"], ["m3"]),
        h.make_node("Add", ["audio_in", "m3"], ["audio_out"]),
        h.make_node("MatMul", ["h2", "l4_w"], ["a4"]),
        h.make_node("Add", ["a4", "l4_b"], ["b4"]),
        h.make_node("Tanh", ["b4"], ["state_out"]),
    ]
    ins, outs = stream_io(HOP, state)
    save(path, nodes, ins, outs, meta, inits)


# Detectors -------------------------------------------------------------------------------

DET_BASE = {
    "kd.detector": 1,
    "kd.det_sample_rate": RATE,
    "kd.det_n_fft": 1024,
    "kd.det_win": 800,
    "kd.det_hop": 480,
    "kd.det_frames": 8,
    "kd.det_preemph": 0.97,
    "kd.det_threshold": 0.5,
    "kd.det_release_s": 2.0,
    "kd.det_eval_every_hops": 4,
}


def det_meta(**changes):
    """The base detector metadata with changes; a value of None drops the key."""
    meta = dict(DET_BASE)
    for key, value in changes.items():
        key = "kd." + key
        if value is None:
            meta.pop(key, None)
        else:
            meta[key] = value
    return meta


def det_dims(meta):
    n_fft = int(meta.get("kd.det_n_fft", 1024))
    return n_fft // 2 + 1, int(meta.get("kd.det_frames", 8))


def det_const(path, probs, meta, out_dims=None, power_dims=None):
    """probs = c * min(1, 1e6 * sum(power)): exactly c for any window that is not silent."""
    bins, frames = det_dims(meta)
    n = len(probs)
    out_dims = out_dims or [1, n]
    nodes = [
        h.make_node("ReduceSum", ["power"], ["s"], keepdims=0),
        h.make_node("Mul", ["s", "big"], ["sb"]),
        h.make_node("Min", ["sb", "one"], ["on"]),
        h.make_node("Mul", ["c", "on"], ["pc"]),
        h.make_node("Reshape", ["pc", "shape"], ["probs"]),
    ]
    inits = [const("big", 1e6), const("one", 1.0), const("c", probs), ints("shape", out_dims)]
    save(path, nodes, [tensor("power", power_dims or [1, bins, frames])],
         [tensor("probs", out_dims)], meta, inits)


def det_follow(path, meta, scale, n=4):
    """Every output = min(1, mean over frames of the frame's summed power x scale)."""
    bins, frames = det_dims(meta)
    nodes = [
        h.make_node("ReduceSum", ["power"], ["s"], keepdims=0),
        h.make_node("Mul", ["s", "k"], ["sk"]),
        h.make_node("Min", ["sk", "one"], ["p"]),
        h.make_node("Expand", ["p", "shape"], ["probs"]),
    ]
    inits = [const("k", scale / frames), const("one", 1.0), ints("shape", [1, n])]
    save(path, nodes, [tensor("power", [1, bins, frames])], [tensor("probs", [1, n])], meta,
         inits)


def det_nan(path, meta):
    """sqrt(-sum(power)): NaN whenever the model runs on a window that is not silent."""
    bins, frames = det_dims(meta)
    nodes = [
        h.make_node("ReduceSum", ["power"], ["s"], keepdims=0),
        h.make_node("Neg", ["s"], ["ns"]),
        h.make_node("Sqrt", ["ns"], ["r"]),
        h.make_node("Expand", ["r", "shape"], ["probs"]),
    ]
    save(path, nodes, [tensor("power", [1, bins, frames])], [tensor("probs", [1, 4])], meta,
         [ints("shape", [1, 4])])


def write_state_init(model_path, values):
    path = model_path[:-len(".onnx")] + ".state_init.bin"
    np.asarray(values, dtype="<f4").tofile(path)


def test_models(d):
    j = lambda name: os.path.join(d, name)
    # Working streaming models.
    passthrough(j("identity.onnx"), stream_meta(name="identity"))
    gain(j("gain_half.onnx"), 0.5, stream_meta())
    gain(j("mute.onnx"), 0.0, stream_meta(name="mute"))
    delay_line(j("delay.onnx"), 300, stream_meta(state=300, latency=300, name="delay"))
    counter(j("counter.onnx"), stream_meta(state=4, name="counter"))
    write_state_init(j("counter.onnx"), [1000.0, 1.0, 2.0, 3.0, 99.0])  # one float beyond
    counter(j("counter_short_init.onnx"), stream_meta(state=4, name="counter"))
    write_state_init(j("counter_short_init.onnx"), [1000.0, 1.0, 2.0])
    sqrt_model(j("nan.onnx"), stream_meta(name="nan"))
    sqrt_counter(j("nan_counter.onnx"), stream_meta(state=4, name="nan_counter"))
    bench(j("bench.onnx"), stream_meta(state=256, name="bench"))

    # Streaming models that break the contract, one rule each.
    bad = lambda name, meta, **kw: passthrough(j("bad_" + name + ".onnx"), meta, **kw)
    bad("contract2", stream_meta(contract=2))
    bad("hop0", stream_meta(hop=0), hop=1)
    bad("state_negative", stream_meta(state=-1))
    m = stream_meta()
    del m["kd.state_size"]
    bad("no_state_size", m)
    m = stream_meta()
    del m["kd.contract"]
    bad("no_contract", m)
    passthrough(j("bad_rate16k.onnx"), stream_meta(hop=160, rate=16000), hop=160)
    bad("latency_negative", stream_meta(latency=-5))
    bad("hop_huge", stream_meta(hop=2_000_000_000))
    bad("state_huge", stream_meta(state=2_000_000_000))
    bad("latency_huge", stream_meta(latency=2_000_000_000))
    bad("hop_mismatch", stream_meta(hop=480), hop=960)
    bad("state_mismatch", stream_meta(state=300), state=10)
    bad("tensor_names", stream_meta(), names=("input", "state_in", "output", "state_out"))
    bad("tensor_type", stream_meta(), elem=TensorProto.DOUBLE)
    ins, outs = stream_io(HOP, 0)
    save(j("bad_extra_input.onnx"),
         [h.make_node("Add", ["audio_in", "x"], ["audio_out"]),
          h.make_node("Identity", ["state_in"], ["state_out"])],
         ins + [tensor("x", [HOP])], outs, stream_meta())
    ins, outs = stream_io(HOP, 0)
    save(j("bad_rank.onnx"),
         [h.make_node("Identity", ["audio_in"], ["audio_out"]),
          h.make_node("Identity", ["state_in"], ["state_out"])],
         [tensor("audio_in", [1, HOP]), ins[1]], [tensor("audio_out", [1, HOP]), outs[1]],
         stream_meta())
    with open(j("not_a_model.onnx"), "wb") as f:
        f.write(b"this is not an onnx model\n")

    # Detectors with fixed or signal-driven outputs.
    det_const(j("det_never.onnx"), [0.0, 0.0, 0.0, 0.0], det_meta())
    det_const(j("det_always.onnx"), [1.0, 0.0, 1.0, 0.0], det_meta())
    det_follow(j("det_follow.onnx"), det_meta(det_preemph=0.0), 1.0 / 768.0)
    det_const(j("det_voice_09_sing_05.onnx"), [0.9, 0.0, 0.5, 0.0], det_meta())
    det_const(j("det_voice_1_sing_05.onnx"), [1.0, 0.0, 0.5, 0.0], det_meta())
    det_const(j("det_two_outputs.onnx"), [1.0, 1.0], det_meta())
    det_nan(j("det_nan.onnx"), det_meta())
    det_const(j("det_defaults.onnx"), [0.0] * 4,
              det_meta(det_threshold=None, det_release_s=None, det_eval_every_hops=None))
    det_const(j("det_nfft1536.onnx"), [0.0] * 4, det_meta(det_n_fft=1536, det_win=1200))
    det_const(j("det_nfft2.onnx"), [0.0] * 4, det_meta(det_n_fft=2, det_win=2, det_hop=1))
    # Front-end shapes for the spectrum checks: frames 5, so the ring wraps early.
    for n_fft, win, hop in ((512, 400, 160), (6, 5, 2), (768, 600, 240), (1024, 800, 480),
                            (1536, 1200, 480), (2, 2, 1), (16, 1, 4)):
        det_const(j("det_fe_%d_%d_%d.onnx" % (n_fft, win, hop)), [0.0] * 4,
                  det_meta(det_n_fft=n_fft, det_win=win, det_hop=hop, det_frames=5))

    # Detectors that break the contract.
    dbad = lambda name, meta, **kw: det_const(j("det_bad_" + name + ".onnx"), [0.0] * 4, meta, **kw)
    dbad("version2", det_meta(detector=2))
    dbad("no_preemph", det_meta(det_preemph=None))
    dbad("rate16k", det_meta(det_sample_rate=16000))
    dbad("nfft1000", det_meta(det_n_fft=1000, det_win=800))
    dbad("nfft3", det_meta(det_n_fft=3, det_win=3, det_hop=1))
    dbad("win_over_nfft", det_meta(det_win=1025))
    dbad("hop0", det_meta(det_hop=0))
    dbad("eval0", det_meta(det_eval_every_hops=0))
    dbad("output_1d", det_meta(), out_dims=[4])
    det_const(j("det_bad_output_5000.onnx"), [0.0] * 5000, det_meta())
    dbad("power_mismatch", det_meta(), power_dims=[1, 513, 16])
    dbad("power_batch2", det_meta(), power_dims=[2, 513, 8])
    dbad("nfft_huge", det_meta(det_n_fft=1 << 24, det_win=800), power_dims=[1, 513, 8])
    dbad("frames_huge", det_meta(det_frames=1 << 24), power_dims=[1, 513, 8])
    dbad("release_nan", det_meta(det_release_s="nan"))
    dbad("threshold_over", det_meta(det_threshold=1.5))


def demo_models(d):
    j = lambda *p: os.path.join(d, *p)
    # Demonstrations only: untrained stand-ins that follow the contracts and pass sound through.
    passthrough(j("dfn3", "dfn3_stream_int8.onnx"),
                stream_meta(state=1, name="speech demo (pass-through)"), state=1)
    voice = j("voice", "v3", "voice_v1_fp16.onnx")
    passthrough(voice, stream_meta(state=16, name="voice demo (pass-through)"), state=16)
    write_state_init(voice, np.zeros(16, np.float32))
    det_follow(j("detector", "detector_v1.onnx"),
               det_meta(det_preemph=0.0, det_eval_every_hops=25), 1.0 / 768.0)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: gen_models.py TEST_MODELS_DIR MODELS_DIR")
    test_models(sys.argv[1])
    gen_vision.vision_test_models(save, sys.argv[1])
    demo_models(sys.argv[2])
    gen_vision.vision_demo_models(save, sys.argv[2])


if __name__ == "__main__":
    main()

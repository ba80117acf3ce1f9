"""Colour-keyed vision models for the blur helper's tests and demonstration run.

A test picture decides what they see: red (R > 0.9, G < 0.2, B < 0.2) is a woman, blue a man,
purple (R and B between 0.35 and 0.65) a person of unsure gender, yellow (R, G > 0.8, B < 0.2)
nudity. Every model and its behaviour is listed in README.md beside this file.
"""
import os

import numpy as np
from onnx import TensorProto
from onnx import helper as h

FLOAT = TensorProto.FLOAT


def _tensor(name, dims):
    return h.make_tensor_value_info(name, FLOAT, dims)


def _c(name, values):
    from onnx import numpy_helper
    return numpy_helper.from_array(np.asarray(values, dtype=np.float32), name)


def vision_meta(kind, size, labels=None, pad=None, context=None, vision=1, w=None, hgt=None):
    meta = {}
    if vision is not None:
        meta["kd.vision"] = vision
    if kind is not None:
        meta["kd.kind"] = kind
    meta["kd.input_w"] = size if w is None else w
    meta["kd.input_h"] = size if hgt is None else hgt
    if labels is not None:
        meta["kd.labels"] = labels
    if pad is not None:
        meta["kd.pad"] = pad
    if context is not None:
        meta["kd.context"] = context
    return meta


def _split_rgb(inp):
    return [h.make_node("Split", [inp], ["R", "G", "B"], axis=1)]


def _cmp(out, op, x, threshold, nodes, inits):
    tname = out + "_t"
    inits.append(_c(tname, [threshold]))
    nodes.append(h.make_node(op, [x, tname], [out + "_b"]))
    nodes.append(h.make_node("Cast", [out + "_b"], [out], to=FLOAT))
    return out


def _product(out, parts, nodes):
    acc = parts[0]
    for i, p in enumerate(parts[1:]):
        name = out if i == len(parts) - 2 else "%s_%d" % (out, i)
        nodes.append(h.make_node("Mul", [acc, p], [name]))
        acc = name
    return acc


def colour_detector(save, path, meta, size=256, inp="images", out="boxes", extra_cost=False):
    """One record x0, y0, x1, y1, score per colour class (red, blue, purple), in input pixels.

    The score is max(mask) x min(height / 160, 1), so it depends on the person's size; an
    absent class gives x0 = 1e6, x1 = 0 and the score -0."""
    nodes, inits = _split_rgb(inp), []
    inits += [_c("xs", np.arange(size, dtype=np.float32)),
              _c("xs1", np.arange(1, size + 1, dtype=np.float32)),
              _c("big", [1e6]), _c("one", [1.0]), _c("h160", [1.0 / 160.0])]
    gl = _cmp("g_low", "Less", "G", 0.2, nodes, inits)
    classes = {
        "red": [_cmp("r_hi", "Greater", "R", 0.9, nodes, inits),
                _cmp("b_lo", "Less", "B", 0.2, nodes, inits), gl],
        "blue": [_cmp("b_hi", "Greater", "B", 0.9, nodes, inits),
                 _cmp("r_lo", "Less", "R", 0.2, nodes, inits), gl],
        "purple": [_cmp("r_35", "Greater", "R", 0.35, nodes, inits),
                   _cmp("r_65", "Less", "R", 0.65, nodes, inits),
                   _cmp("b_35", "Greater", "B", 0.35, nodes, inits),
                   _cmp("b_65", "Less", "B", 0.65, nodes, inits), gl],
    }
    records = []
    for name, parts in classes.items():
        m = _product(name + "_m", parts, nodes)
        cols, rows = name + "_cols", name + "_rows"
        nodes.append(h.make_node("ReduceMax", [m], [cols], axes=[2], keepdims=0))  # [1,1,S]
        nodes.append(h.make_node("ReduceMax", [m], [rows], axes=[3], keepdims=0))
        outs = {}
        for axis_name, v in (("x", cols), ("y", rows)):
            inv = "%s_%s_inv" % (name, axis_name)
            nodes.append(h.make_node("Sub", ["one", v], [inv]))
            nodes.append(h.make_node("Mul", [inv, "big"], [inv + "_big"]))
            nodes.append(h.make_node("Add", ["xs", inv + "_big"], [inv + "_lo"]))
            lo = "%s_%s0" % (name, axis_name)
            nodes.append(h.make_node("ReduceMin", [inv + "_lo"], [lo], axes=[2], keepdims=1))
            nodes.append(h.make_node("Mul", ["xs1", v], [inv + "_hi"]))
            hi = "%s_%s1" % (name, axis_name)
            nodes.append(h.make_node("ReduceMax", [inv + "_hi"], [hi], axes=[2], keepdims=1))
            outs[axis_name] = (lo, hi)
        anyv = name + "_any"
        nodes.append(h.make_node("ReduceMax", [m], [anyv], axes=[2, 3], keepdims=0))  # [1,1]
        nodes.append(h.make_node("Unsqueeze", [anyv, "ax2"], [anyv + "3"]))
        hgt = name + "_hgt"
        nodes.append(h.make_node("Sub", [outs["y"][1], outs["y"][0]], [hgt]))
        nodes.append(h.make_node("Mul", [hgt, "h160"], [hgt + "_n"]))
        nodes.append(h.make_node("Min", [hgt + "_n", "one"], [hgt + "_c"]))
        score = name + "_score"
        nodes.append(h.make_node("Mul", [anyv + "3", hgt + "_c"], [score]))
        rec = name + "_rec"
        nodes.append(h.make_node("Concat", [outs["x"][0], outs["y"][0], outs["x"][1],
                                            outs["y"][1], score], [rec], axis=2))
        records.append(rec)
    from onnx import numpy_helper
    inits.append(numpy_helper.from_array(np.asarray([2], dtype=np.int64), "ax2"))
    final = out if not extra_cost else "boxes_plain"
    nodes.append(h.make_node("Concat", records, [final], axis=1))
    if extra_cost:
        # A stack of convolutions of about the cost of a small real detector; its result is
        # added times 0, so the boxes stay those of the colours.
        rng = np.random.default_rng(3)
        chans = [(3, 16), (16, 32), (32, 64), (64, 64)]
        x = inp
        for i, (ci, co) in enumerate(chans):
            wname = "cw%d" % i
            inits.append(_c(wname, rng.standard_normal((co, ci, 3, 3)).astype(np.float32) * 0.1))
            nodes.append(h.make_node("Conv", [x, wname], ["cv%d" % i], kernel_shape=[3, 3],
                                     pads=[1, 1, 1, 1], strides=[2, 2] if i < 2 else [1, 1]))
            nodes.append(h.make_node("Relu", ["cv%d" % i], ["cr%d" % i]))
            x = "cr%d" % i
        nodes.append(h.make_node("ReduceMean", [x], ["cost"], axes=[0, 1, 2, 3], keepdims=0))
        inits.append(_c("zero", [0.0]))
        nodes.append(h.make_node("Mul", ["cost", "zero"], ["cost0"]))
        nodes.append(h.make_node("Add", [final, "cost0"], [out]))
    save(path, nodes, [_tensor(inp, [1, 3, size, size])], [_tensor(out, [1, 3, 5])], meta, inits)


def gender_model(save, path, meta, size=64):
    """probs = softmax([-25 d, 25 d]) with d = mean(B) - mean(R): blue is a man, red a woman."""
    nodes, inits = _split_rgb("images"), [_c("k_neg", [-25.0]), _c("k_pos", [25.0])]
    nodes += [
        h.make_node("ReduceMean", ["R"], ["mr"], axes=[1, 2, 3], keepdims=1),
        h.make_node("ReduceMean", ["B"], ["mb"], axes=[1, 2, 3], keepdims=1),
        h.make_node("Sub", ["mb", "mr"], ["d"]),
        h.make_node("Mul", ["d", "k_neg"], ["lf"]),
        h.make_node("Mul", ["d", "k_pos"], ["lm"]),
        h.make_node("Concat", ["lf", "lm"], ["logits4"], axis=3),
        h.make_node("Reshape", ["logits4", "shape2"], ["logits"]),
        h.make_node("Softmax", ["logits"], ["probs"], axis=1),
    ]
    from onnx import numpy_helper
    inits.append(numpy_helper.from_array(np.asarray([1, 2], dtype=np.int64), "shape2"))
    save(path, nodes, [_tensor("images", [1, 3, size, size])], [_tensor("probs", [1, 2])], meta,
         inits)


def nsfw_model(save, path, meta, size=128):
    """p(nsfw) = sigmoid(50 (f - 0.1)), f = the share of yellow pixels in the input."""
    nodes, inits = _split_rgb("images"), [_c("k50", [50.0]), _c("f01", [0.1]), _c("z", [0.0])]
    y = _product("yellow", [_cmp("yr", "Greater", "R", 0.8, nodes, inits),
                            _cmp("yg", "Greater", "G", 0.8, nodes, inits),
                            _cmp("yb", "Less", "B", 0.2, nodes, inits)], nodes)
    nodes += [
        h.make_node("ReduceMean", [y], ["f"], axes=[1, 2, 3], keepdims=1),
        h.make_node("Sub", ["f", "f01"], ["fd"]),
        h.make_node("Mul", ["fd", "k50"], ["ln"]),
        h.make_node("Mul", ["f", "z"], ["l0"]),
        h.make_node("Concat", ["l0", "ln"], ["logits4"], axis=3),
        h.make_node("Reshape", ["logits4", "shape2"], ["logits"]),
        h.make_node("Softmax", ["logits"], ["probs"], axis=1),
    ]
    from onnx import numpy_helper
    inits.append(numpy_helper.from_array(np.asarray([1, 2], dtype=np.int64), "shape2"))
    save(path, nodes, [_tensor("images", [1, 3, size, size])], [_tensor("probs", [1, 2])], meta,
         inits)


def constant_model(save, path, meta, values, out_dims, size, inp="images", out="out",
                   out_type=None):
    """out = values + 0 x mean(images): fixed outputs that still read the input; with out_type
    they are cast to that element type."""
    inits = [_c("values", np.asarray(values, dtype=np.float32).reshape(out_dims)), _c("z", [0.0])]
    sum_name = out if out_type is None else out + "_f"
    nodes = [
        h.make_node("ReduceMean", [inp], ["m"], axes=[0, 1, 2, 3], keepdims=0),
        h.make_node("Mul", ["m", "z"], ["m0"]),
        h.make_node("Add", ["values", "m0"], [sum_name]),
    ]
    if out_type is not None:
        nodes.append(h.make_node("Cast", [sum_name], [out], to=out_type))
    out_info = h.make_tensor_value_info(out, FLOAT if out_type is None else out_type, out_dims)
    save(path, nodes, [_tensor(inp, [1, 3, size, size])], [out_info], meta, inits)


def segmenter(save, path, meta, size=64, bad=False):
    """mask = (G < 0.2) x (max(R, B) > 0.35): every coloured person pixel."""
    nodes, inits = _split_rgb("images"), []
    gl = _cmp("g_low", "Less", "G", 0.2, nodes, inits)
    nodes.append(h.make_node("Max", ["R", "B"], ["rb"]))
    hi = _cmp("rb_hi", "Greater", "rb", 0.35, nodes, inits)
    out_dims = [1, 64, 64] if bad else [1, 1, size, size]
    if bad:
        _product("m4", [gl, hi], nodes)
        from onnx import numpy_helper
        inits.append(numpy_helper.from_array(np.asarray(out_dims, dtype=np.int64), "shape3"))
        nodes.append(h.make_node("Reshape", ["m4", "shape3"], ["mask"]))
    else:
        _product("mask", [gl, hi], nodes)
    save(path, nodes, [_tensor("images", [1, 3, size, size])], [_tensor("mask", out_dims)], meta,
         inits)


def vision_test_models(save, d):
    j = lambda *p: os.path.join(d, "vision", *p)
    det = lambda **kw: vision_meta("detector", 256, **kw)
    cls = lambda labels, size: vision_meta("classifier", size, labels=labels)
    # The three files the blur helper looks for.
    colour_detector(save, j("person_yolox_nano.onnx"), det(labels="person"))
    gender_model(save, j("gender_v3.onnx"), cls("female,male", 64))
    nsfw_model(save, j("nsfw_marqo_int8.onnx"), cls("neutral,nsfw", 128))
    # Contract checks: each breaks one rule (or sits on its edge).
    colour_detector(save, j("det_no_vision.onnx"), det(vision=None))
    colour_detector(save, j("det_vision2.onnx"), det(vision=2))
    colour_detector(save, j("det_kind_classifier.onnx"), vision_meta("classifier", 256,
                                                                     labels="a,b"))
    colour_detector(save, j("det_no_kind.onnx"), vision_meta(None, 256))
    colour_detector(save, j("det_w0.onnx"), det(w=0))
    colour_detector(save, j("det_w2049.onnx"), det(w=2049))
    colour_detector(save, j("det_h_missing.onnx"), {"kd.vision": 1, "kd.kind": "detector",
                                                   "kd.input_w": 256})
    colour_detector(save, j("det_ctx15.onnx"), det(context=1.5))
    colour_detector(save, j("det_ctx_nan.onnx"), det(context="nan"))
    # Accepted at the edge: 2048 wide (the graph is 256; only loading is checked with it).
    colour_detector(save, j("det_w2048.onnx"), det(w=2048))
    # Loads, but its metadata disagrees with the graph: every run fails.
    colour_detector(save, j("det_meta_mismatch.onnx"), det(w=320))
    # Tensor names of 40 bytes.
    colour_detector(save, j("det_longnames.onnx"), det(), inp="images_" + "i" * 33,
                    out="boxes_" + "o" * 34)
    colour_detector(save, j("det_bench.onnx"), det(), extra_cost=True)
    # Classifier labels.
    gender_model(save, j("gender_one_label.onnx"), cls("male", 64))
    gender_model(save, j("gender_no_male.onnx"), cls("female,woman", 64))
    gender_model(save, j("gender_three.onnx"), cls("female,male,other", 64))
    gender_model(save, j("gender_labels_ten.onnx"),
                 cls("a,b,c,d,e,f,g,h,man,boy", 64))
    gender_model(save, j("gender_long_label.onnx"), cls("female," + "x" * 30 + ",male", 64))
    gender_model(save, j("gender_meta_mismatch.onnx"), vision_meta("classifier", 96,
                                                                   labels="female,male"))
    nsfw_model(save, j("nsfw_no_label.onnx"), cls("neutral,unsafe", 128))
    nsfw_model(save, j("nsfw_meta_mismatch.onnx"), vision_meta("classifier", 100,
                                                               labels="neutral,nsfw"))
    for name, p in (("0995", 0.995), ("0005", 0.005), ("05", 0.5)):
        constant_model(save, j("gender_const_%s.onnx" % name), cls("female,male", 64),
                       [1.0 - p, p], [1, 2], 64)
    constant_model(save, j("nsfw_const_06.onnx"), cls("neutral,nsfw", 128), [0.4, 0.6], [1, 2],
                   128)
    # Constant detectors, in input pixels of a 256 x 256 input.
    constant_model(save, j("cdet_box.onnx"), det(), [40, 20, 90, 120, 0.9], [1, 1, 5], 256)
    constant_model(save, j("cdet_iou05.onnx"), det(),
                   [0, 0, 100, 100, 0.9, 0, 0, 100, 50, 0.8], [1, 2, 5], 256)
    constant_model(save, j("cdet_iou.onnx"), det(),
                   [0, 0, 100, 100, 0.9, 50, 0, 150, 100, 0.8], [1, 2, 5], 256)
    constant_model(save, j("cdet_two.onnx"), det(),
                   [10, 10, 50, 50, 0.9, 100, 100, 200, 250, 0.5, 0, 0], [1, 12], 256)
    constant_model(save, j("cdet_thin.onnx"), det(), [10, 10, 11, 60, 0.9], [1, 1, 5], 256)
    constant_model(save, j("cdet_short.onnx"), det(), [10, 10, 50], [1, 3], 256)
    # A record whose score is not a number, between two good ones.
    constant_model(save, j("cdet_nan.onnx"), det(),
                   [0, 0, 100, 100, float("nan"), 100, 100, 200, 250, 0.5, 10, 10, 50, 50, 0.9],
                   [1, 3, 5], 256)
    # Boxes as 8-bit integers: an output that is not float.
    constant_model(save, j("cdet_int8.onnx"), det(), [40, 20, 90, 120, 1] * 4, [1, 4, 5], 256,
                   out_type=TensorProto.INT8)
    # Segmenters (never loaded by the blur helper).
    segmenter(save, j("seg.onnx"), vision_meta("segmenter", 64, context=0.1))
    segmenter(save, j("seg_bad.onnx"), vision_meta("segmenter", 64, context=0.1), bad=True)


def vision_demo_models(save, d):
    j = lambda *p: os.path.join(d, "vision", *p)
    colour_detector(save, j("person_yolox_nano.onnx"),
                    vision_meta("detector", 256, labels="person"))
    gender_model(save, j("gender_v3.onnx"), vision_meta("classifier", 64, labels="female,male"))
    nsfw_model(save, j("nsfw_marqo_int8.onnx"),
               vision_meta("classifier", 128, labels="neutral,nsfw"))

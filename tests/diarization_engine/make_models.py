#!/usr/bin/env python3
"""Writes tiny speaker models with the real tensor interface and metadata, scripted so that a low tone
(around 300 Hz) and a high tone (around 2500 Hz) are two different speakers and silence is nobody.

- sortformer.onnx: the streaming model. Each 80 ms model frame of "chunk" is pooled into its 128 log-mel
  values and becomes its embedding (padded to 512); the head reads any embedding (cache, FIFO, chunk) as
  slot 0 when the low bands are louder than the high ones, slot 1 the other way round.
- segmentation.onnx / segmentation.int8.onnx: the clustering bundle's segmentation model. Windows of
  10 s, one output frame per 270 samples over 991; 7 powerset classes of 3 local speakers (at most 2 at once).
  A low tone is local speaker 0, a high tone local speaker 1.
- embedding.onnx: 80 filter-bank bins averaged over time, answered as a 16-value voice print that points
  one way for the low tone and the opposite way for the high one.

The full-size files carry an unused initializer so that they pass the minimum sizes of an installed model.

usage: make_models.py OUT_DIR
"""
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]


def pad_to(graph, size):
    graph.initializer.append(numpy_helper.from_array(np.zeros(size // 4 + 1024, dtype=np.float32), "size_padding"))


def save(graph, path, metadata=None):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="parvolen-tests")
    model.ir_version = 8
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = value
    onnx.checker.check_model(model)
    onnx.save(model, path)


def mel(hz):
    """Slaney mel scale of the streaming model's front end."""
    if hz < 1000.0:
        return hz / 66.66666666666667
    return 14.999999999999998 + math.log(hz / 1000.0) / 0.06875177742094912


def band_of(hz, bands=128, top=8000.0):
    return int(round(mel(hz) / mel(top) * (bands + 1))) - 1


def tone_weights(matrix, low, high, scale):
    """Column 0 answers the low band and column 1 the high band, each against the other."""
    for b in low:
        matrix[b, 0] += scale / len(low)
        matrix[b, 1] -= scale / len(low)
    for b in high:
        matrix[b, 0] -= scale / len(high)
        matrix[b, 1] += scale / len(high)


def sortformer(path, padded):
    low = list(range(band_of(150), band_of(600) + 1))
    high = list(range(band_of(1800), band_of(3500) + 1))
    pool = np.zeros((128, 512), dtype=np.float32)
    pool[np.arange(128), np.arange(128)] = 1.0
    head = np.zeros((512, 8), dtype=np.float32)
    tone_weights(head, low, high, 2.0)
    bias = np.array([-3.0, -3.0] + [-10.0] * 6, dtype=np.float32)
    nodes = [
        helper.make_node("Reshape", ["chunk", "frames_shape"], ["framed"]),
        helper.make_node("ReduceMean", ["framed"], ["pooled"], axes=[2], keepdims=0),
        helper.make_node("MatMul", ["pooled", "pool"], ["chunk_pre_encode_embs"]),
        helper.make_node("Concat", ["spkcache", "fifo", "chunk_pre_encode_embs"], ["sequence"], axis=1),
        helper.make_node("MatMul", ["sequence", "head"], ["logits"]),
        helper.make_node("Add", ["logits", "bias"], ["shifted"]),
        helper.make_node("Sigmoid", ["shifted"], ["preds_diar"]),
        helper.make_node("Unsqueeze", ["preds_diar", "axis2"], ["one"]),
        helper.make_node("Tile", ["one", "repeats"], ["tiled"]),
        helper.make_node("Reshape", ["tiled", "hires_shape"], ["preds_hires"]),
    ]
    inits = [
        numpy_helper.from_array(np.array([1, -1, 8, 128], dtype=np.int64), "frames_shape"),
        numpy_helper.from_array(pool, "pool"),
        numpy_helper.from_array(head, "head"),
        numpy_helper.from_array(bias, "bias"),
        numpy_helper.from_array(np.array([2], dtype=np.int64), "axis2"),
        numpy_helper.from_array(np.array([1, 1, 8, 1], dtype=np.int64), "repeats"),
        numpy_helper.from_array(np.array([1, -1, 8], dtype=np.int64), "hires_shape"),
    ]
    f32 = TensorProto.FLOAT
    graph = helper.make_graph(
        nodes, "sortformer",
        [helper.make_tensor_value_info("chunk", f32, [1, "T", 128]),
         helper.make_tensor_value_info("chunk_lengths", TensorProto.INT64, [1]),
         helper.make_tensor_value_info("spkcache", f32, [1, "C", 512]),
         helper.make_tensor_value_info("spkcache_lengths", TensorProto.INT64, [1]),
         helper.make_tensor_value_info("fifo", f32, [1, "F", 512]),
         helper.make_tensor_value_info("fifo_lengths", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("preds_diar", f32, [1, "N", 8]),
         helper.make_tensor_value_info("preds_hires", f32, [1, "H", 8]),
         helper.make_tensor_value_info("chunk_pre_encode_embs", f32, [1, "E", 512])],
        inits)
    # The lengths inputs are part of the contract; the tiny graph reads what it needs from the shapes.
    graph.node.append(helper.make_node("Identity", ["chunk_lengths"], ["unused_chunk_lengths"]))
    graph.node.append(helper.make_node("Identity", ["spkcache_lengths"], ["unused_spkcache_lengths"]))
    graph.node.append(helper.make_node("Identity", ["fifo_lengths"], ["unused_fifo_lengths"]))
    if padded:
        pad_to(graph, 52_428_800)
    save(graph, path, {"chunk_len": "340", "fifo_len": "40", "spkcache_len": "264", "right_context": "40",
                       "spkcache_update_period": "300"})


def tone_filters(kernel, rate=16000.0):
    t = np.arange(kernel) / rate
    taper = np.hanning(kernel)
    rows = []
    for hz in (300.0, 2500.0):
        rows.append(np.cos(2 * np.pi * hz * t) * taper)
        rows.append(np.sin(2 * np.pi * hz * t) * taper)
    return (np.stack(rows)[:, None, :] / kernel).astype(np.float32)


def segmentation(path, padded):
    kernel, stride = 991, 270
    mix = np.zeros((4, 2), dtype=np.float32)
    mix[0, 0] = mix[1, 0] = 1.0
    mix[2, 1] = mix[3, 1] = 1.0
    # classes: {}, {0}, {1}, {2}, {0,1}, {0,2}, {1,2}; inputs: log energy of the low and the high tone
    weights = np.zeros((2, 7), dtype=np.float32)
    bias = np.full(7, -100.0, dtype=np.float32)
    weights[:, 0] = -0.1
    bias[0] = 2.0
    weights[0, 1], weights[1, 1], bias[1] = 1.0, -1.0, 0.0
    weights[0, 2], weights[1, 2], bias[2] = -1.0, 1.0, 0.0
    nodes = [
        helper.make_node("Conv", ["x", "filters"], ["responses"], strides=[stride]),
        helper.make_node("Mul", ["responses", "responses"], ["powers"]),
        helper.make_node("Transpose", ["powers"], ["frames"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["frames", "mix"], ["energy"]),
        helper.make_node("Add", ["energy", "floor"], ["floored"]),
        helper.make_node("Log", ["floored"], ["log_energy"]),
        helper.make_node("MatMul", ["log_energy", "weights"], ["scores"]),
        helper.make_node("Add", ["scores", "bias"], ["logits"]),
        helper.make_node("LogSoftmax", ["logits"], ["y"], axis=-1),
    ]
    inits = [numpy_helper.from_array(tone_filters(kernel), "filters"), numpy_helper.from_array(mix, "mix"),
             numpy_helper.from_array(np.array([1e-6], dtype=np.float32), "floor"),
             numpy_helper.from_array(weights, "weights"), numpy_helper.from_array(bias, "bias")]
    graph = helper.make_graph(nodes, "segmentation",
                              [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", 1, "T"])],
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", "F", 7])], inits)
    if padded:
        pad_to(graph, 4_194_304)
    save(graph, path, {"model_type": "pyannote-segmentation-3.0", "num_speakers": "3", "powerset_max_classes": "2",
                       "num_classes": "7", "sample_rate": "16000", "window_size": "160000",
                       "receptive_field_size": str(kernel), "receptive_field_shift": str(stride)})


def embedding(path):
    def htk(hz):
        return 1127.0 * math.log(1.0 + hz / 700.0)

    def bin_of(hz):
        return int((htk(hz) - htk(20.0)) / ((htk(8000.0) - htk(20.0)) / 81)) - 1

    project = np.zeros((80, 16), dtype=np.float32)
    low = range(max(bin_of(150), 0), bin_of(600) + 1)
    high = range(bin_of(1800), bin_of(3500) + 1)
    tone_weights(project, low, high, 1.0)
    nodes = [helper.make_node("ReduceMean", ["x"], ["mean"], axes=[1], keepdims=0),
             helper.make_node("MatMul", ["mean", "project"], ["embedding"])]
    graph = helper.make_graph(nodes, "embedding",
                              [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", 80])],
                              [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, ["N", 16])],
                              [numpy_helper.from_array(project, "project")])
    pad_to(graph, 15_728_640)
    save(graph, path, {"framework": "3d-speaker", "sample_rate": "16000", "output_dim": "16",
                       "feature_normalize_type": "", "normalize_samples": "1"})


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    sortformer(os.path.join(out, "sortformer_small.onnx"), padded=False)
    sortformer(os.path.join(out, "sortformer.onnx"), padded=True)
    segmentation(os.path.join(out, "segmentation.onnx"), padded=True)
    segmentation(os.path.join(out, "segmentation.int8.onnx"), padded=False)
    embedding(os.path.join(out, "embedding.onnx"))
    with open(os.path.join(out, "stamp"), "w") as stamp:
        stamp.write("ok\n")


if __name__ == "__main__":
    main()

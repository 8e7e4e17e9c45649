#!/usr/bin/env python3
"""Writes a Razed Azurar model folder of the real model's shape with random weights, for benchmarks.

The graphs have the tensor interface of make_models.py and the sizes and operators of the real speech model:
a mel preprocessor (128 bands, 25 ms windows every 10 ms), a FastConformer encoder (subsampling by 8 through
three strided convolutions, 24 blocks of width 1024 with feed-forward layers of 4096, eight heads of
attention with relative positions and convolutions of kernel 9), and a decoder-joint network with a
two-layer LSTM of 640 over 8192 tokens and the blank, and five durations. The weight matrices are int8 behind
dynamic quantization of their inputs, as in the int8 files, and the weights lie in ".data" files beside the
graphs. What the model hears is noise: only its cost is real. Some 600 MB; a few tens of seconds to write.

usage: make_real_shape_models.py OUT_DIR
"""
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_models import OPSET, pad, vocab_text  # noqa: E402

MELS = 128
N_FFT, WINDOW, HOP = 512, 400, 160
WIDTH, FEED_FORWARD, HEADS, BLOCKS, KERNEL = 1024, 4096, 8, 24, 9
SUBSAMPLING_CHANNELS = 256
PREDICTION, JOINT = 640, 640
TOKENS = 8192  # and the blank after them
DURATIONS = 5
INT8_STD = math.sqrt((256 ** 2 - 1) / 12)  # of uniformly random bytes


class Graph:
    def __init__(self, seed):
        self.nodes, self.weights, self.count = [], [], 0
        self.rng = np.random.default_rng(seed)

    def name(self, stem):
        self.count += 1
        return f"{stem}_{self.count}"

    def const(self, array, stem="c"):
        name = self.name(stem)
        self.weights.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def i64(self, values):
        return self.const(np.array(values, dtype=np.int64), "shape")

    def f32(self, value):
        return self.const(np.array(value, dtype=np.float32), "scalar")

    def op(self, kind, inputs, outputs=1, **attributes):
        names = [self.name(kind.lower()) for _ in range(outputs)]
        self.nodes.append(helper.make_node(kind, inputs, names, **attributes))
        return names[0] if outputs == 1 else names

    def random(self, shape, scale):
        return (self.rng.standard_normal(shape, dtype=np.float32) * scale).astype(np.float32)

    def linear(self, x, inputs, outputs, bias=True):
        """x @ W + b with W int8, as dynamic quantization writes it: the input quantized to uint8 per call."""
        weight = np.frombuffer(self.rng.bytes(inputs * outputs), dtype=np.int8).reshape(inputs, outputs)
        quantized, scale, zero = self.op("DynamicQuantizeLinear", [x], outputs=3)
        product = self.op("MatMulInteger", [quantized, self.const(weight, "w"), zero,
                                            self.const(np.array(0, dtype=np.int8), "w_zero")])
        product = self.op("Cast", [product], to=TensorProto.FLOAT)
        scales = self.op("Mul", [scale, self.f32(1.0 / (INT8_STD * math.sqrt(inputs)))])
        y = self.op("Mul", [product, scales])
        return self.op("Add", [y, self.const(np.zeros(outputs, dtype=np.float32), "b")]) if bias else y

    def norm(self, x, width=WIDTH):
        return self.op("LayerNormalization", [x, self.const(np.ones(width, dtype=np.float32), "gamma"),
                                              self.const(np.zeros(width, dtype=np.float32), "beta")],
                       axis=-1, epsilon=1e-5)

    def swish(self, x):
        return self.op("Mul", [x, self.op("Sigmoid", [x])])

    def model(self, name, inputs, outputs, doc=""):
        graph = helper.make_graph(self.nodes, name, inputs, outputs, self.weights)
        return helper.make_model(graph, opset_imports=OPSET, doc_string=doc)


def preprocessor():
    """Samples [B, N] to log-mel features [B, 128, N / 160 + 1], normalized per band over the utterance."""
    g = Graph(1)
    x = "waveforms"
    previous = g.op("Slice", [g.op("Pad", [x, g.i64([0, 1, 0, 0])]), g.i64([0]), g.op("Shape", [x], start=1),
                              g.i64([1])])
    x = g.op("Sub", [x, g.op("Mul", [previous, g.f32(0.97)])])
    x = g.op("Pad", [x, g.i64([0, N_FFT // 2, 0, N_FFT // 2])], mode="reflect")
    x = g.op("Unsqueeze", [x, g.i64([1])])
    # The windowed Fourier basis as a strided convolution: cosines, then sines, of the 257 bins.
    n = np.arange(N_FFT)
    window = np.zeros(N_FFT)
    window[(N_FFT - WINDOW) // 2:(N_FFT + WINDOW) // 2] = np.hanning(WINDOW + 1)[:WINDOW]
    bins = np.arange(N_FFT // 2 + 1)[:, None]
    basis = np.concatenate([np.cos(2 * np.pi * bins * n / N_FFT), -np.sin(2 * np.pi * bins * n / N_FFT)]) * window
    spectrum = g.op("Conv", [x, g.const(basis[:, None, :].astype(np.float32), "dft")], strides=[HOP])
    real, imaginary = g.op("Split", [spectrum, g.i64([N_FFT // 2 + 1, N_FFT // 2 + 1])], outputs=2, axis=1)
    power = g.op("Add", [g.op("Mul", [real, real]), g.op("Mul", [imaginary, imaginary])])
    # Triangular bands, equally spaced on the mel scale.
    mel = lambda f: 2595 * np.log10(1 + f / 700)  # noqa: E731
    edges = 700 * (10 ** (np.linspace(mel(0), mel(8000), MELS + 2) / 2595) - 1)
    hertz = np.linspace(0, 8000, N_FFT // 2 + 1)
    bands = np.maximum(0, np.minimum((hertz - edges[:-2, None]) / (edges[1:-1, None] - edges[:-2, None]),
                                     (edges[2:, None] - hertz) / (edges[2:, None] - edges[1:-1, None])))
    x = g.op("Log", [g.op("Add", [g.op("MatMul", [g.const(bands.astype(np.float32), "mel"), power]), g.f32(2 ** -24)])])
    mean = g.op("ReduceMean", [x], axes=[2])
    centred = g.op("Sub", [x, mean])
    spread = g.op("Sqrt", [g.op("ReduceMean", [g.op("Mul", [centred, centred])], axes=[2])])
    g.op("Div", [centred, g.op("Add", [spread, g.f32(1e-5)])])
    g.nodes[-1].output[0] = "features"
    g.op("Add", [g.op("Div", ["waveforms_lens", g.i64(HOP)]), g.i64(1)])
    g.nodes[-1].output[0] = "features_lens"
    return g.model("nemo128",
                   [helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, ["B", "N"]),
                    helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, ["B"])],
                   [helper.make_tensor_value_info("features", TensorProto.FLOAT, ["B", MELS, "T"]),
                    helper.make_tensor_value_info("features_lens", TensorProto.INT64, ["B"])])


def attention(g, x, frames, positions):
    """Multi-head self-attention with relative positions (Transformer-XL): content and position terms, the
    position term shifted so that each frame reads its own distances."""
    depth = WIDTH // HEADS
    heads = lambda y: g.op("Transpose", [g.op("Reshape", [y, g.i64([0, 0, HEADS, depth])])],  # noqa: E731
                           perm=[0, 2, 1, 3])
    q = heads(g.linear(x, WIDTH, WIDTH))
    k = heads(g.linear(x, WIDTH, WIDTH))
    v = heads(g.linear(x, WIDTH, WIDTH))
    p = g.op("Transpose", [g.op("Reshape", [g.linear(positions, WIDTH, WIDTH, bias=False),
                                            g.i64([1, -1, HEADS, depth])])], perm=[0, 2, 3, 1])
    content = g.op("MatMul", [g.op("Add", [q, g.const(g.random((HEADS, 1, depth), 0.02), "u")]),
                              g.op("Transpose", [k], perm=[0, 1, 3, 2])])
    position = g.op("MatMul", [g.op("Add", [q, g.const(g.random((HEADS, 1, depth), 0.02), "v")]), p])
    # [B, H, T, 2T-1] padded to 2T, read as [B, H, 2T, T] without its first row, and read back.
    shifted = g.op("Pad", [position, g.i64([0, 0, 0, 1, 0, 0, 0, 0])])
    shifted = g.op("Reshape", [shifted, g.op("Concat", [g.i64([0, 0, -1]), frames], axis=0)])
    shifted = g.op("Slice", [shifted, g.i64([1]), g.i64([2 ** 62]), g.i64([2])])
    shifted = g.op("Reshape", [shifted, g.op("Concat", [g.i64([0, 0]), frames, g.i64([-1])], axis=0)])
    shifted = g.op("Slice", [shifted, g.i64([0]), frames, g.i64([3])])
    scores = g.op("Mul", [g.op("Add", [content, shifted]), g.f32(1 / math.sqrt(depth))])
    mixed = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])
    mixed = g.op("Reshape", [g.op("Transpose", [mixed], perm=[0, 2, 1, 3]), g.i64([0, 0, WIDTH])])
    return g.linear(mixed, WIDTH, WIDTH)


def convolution(g, x):
    x = g.linear(x, WIDTH, 2 * WIDTH)
    a, b = g.op("Split", [x, g.i64([WIDTH, WIDTH])], outputs=2, axis=-1)
    x = g.op("Transpose", [g.op("Mul", [a, g.op("Sigmoid", [b])])], perm=[0, 2, 1])
    x = g.op("Conv", [x, g.const(g.random((WIDTH, 1, KERNEL), 1 / math.sqrt(KERNEL)), "depthwise"),
                      g.const(np.zeros(WIDTH, dtype=np.float32), "b")], group=WIDTH, pads=[KERNEL // 2] * 2)
    x = g.op("Transpose", [g.swish(x)], perm=[0, 2, 1])
    return g.linear(x, WIDTH, WIDTH)


def feed_forward(g, x):
    return g.op("Mul", [g.linear(g.swish(g.linear(x, WIDTH, FEED_FORWARD)), FEED_FORWARD, WIDTH), g.f32(0.5)])


def encoder():
    g = Graph(2)
    # Features [B, 128, T] as an image [B, 1, T, 128], down by 2 three times in time and frequency.
    x = g.op("Unsqueeze", [g.op("Transpose", ["audio_signal"], perm=[0, 2, 1]), g.i64([1])])
    x = g.op("Relu", [g.op("Conv", [x, g.const(g.random((SUBSAMPLING_CHANNELS, 1, 3, 3), 1 / 3), "conv"),
                                    g.const(np.zeros(SUBSAMPLING_CHANNELS, dtype=np.float32), "b")],
                           strides=[2, 2], pads=[1, 1, 1, 1])])
    for _ in range(2):
        x = g.op("Conv", [x, g.const(g.random((SUBSAMPLING_CHANNELS, 1, 3, 3), 1 / 3), "depthwise"),
                          g.const(np.zeros(SUBSAMPLING_CHANNELS, dtype=np.float32), "b")],
                 strides=[2, 2], pads=[1, 1, 1, 1], group=SUBSAMPLING_CHANNELS)
        x = g.op("Conv", [x, g.const(g.random((SUBSAMPLING_CHANNELS, SUBSAMPLING_CHANNELS, 1, 1),
                                              1 / math.sqrt(SUBSAMPLING_CHANNELS)), "pointwise"),
                          g.const(np.zeros(SUBSAMPLING_CHANNELS, dtype=np.float32), "b")])
        x = g.op("Relu", [x])
    x = g.op("Reshape", [g.op("Transpose", [x], perm=[0, 2, 1, 3]), g.i64([0, 0, SUBSAMPLING_CHANNELS * MELS // 8])])
    x = g.linear(x, SUBSAMPLING_CHANNELS * MELS // 8, WIDTH)
    # Sinusoids of the distances T-1 down to 1-T.
    frames = g.op("Slice", [g.op("Shape", [x]), g.i64([1]), g.i64([2])])
    last = g.op("Sub", [g.op("Cast", [g.op("Squeeze", [frames])], to=TensorProto.FLOAT), g.f32(1.0)])
    distances = g.op("Range", [last, g.op("Neg", [g.op("Add", [last, g.f32(1.0)])]), g.f32(-1.0)])
    frequencies = np.exp(-math.log(10000.0) * np.arange(0, WIDTH, 2) / WIDTH).astype(np.float32)
    angles = g.op("Mul", [g.op("Unsqueeze", [distances, g.i64([1])]), g.const(frequencies[None, :], "frequencies")])
    positions = g.op("Concat", [g.op("Sin", [angles]), g.op("Cos", [angles])], axis=1)
    for _ in range(BLOCKS):
        x = g.op("Add", [x, feed_forward(g, g.norm(x))])
        x = g.op("Add", [x, attention(g, g.norm(x), frames, positions)])
        x = g.op("Add", [x, convolution(g, g.norm(x))])
        x = g.op("Add", [x, feed_forward(g, g.norm(x))])
        x = g.norm(x)
    g.op("Transpose", [x], perm=[0, 2, 1])
    g.nodes[-1].output[0] = "outputs"
    length = "length"
    for _ in range(3):
        length = g.op("Add", [g.op("Div", [g.op("Sub", [length, g.i64(1)]), g.i64(2)]), g.i64(1)])
    g.nodes[-1].output[0] = "encoded_lengths"
    return g.model("encoder",
                   [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["B", MELS, "T"]),
                    helper.make_tensor_value_info("length", TensorProto.INT64, ["B"])],
                   [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", WIDTH, "F"]),
                    helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["B"])])


def decoder_joint():
    g = Graph(3)
    vocabulary = TOKENS + 1
    hidden = PREDICTION
    x = g.op("Gather", [g.const(g.random((vocabulary, hidden), 1.0), "embedding"),
                        g.op("Cast", ["targets"], to=TensorProto.INT64)])
    x = g.op("Transpose", [x], perm=[1, 0, 2])  # [1, B, 640]: one step of the sequence
    states = {1: [], 2: []}
    for layer in range(2):
        h = g.op("Slice", ["input_states_1", g.i64([layer]), g.i64([layer + 1]), g.i64([0])])
        c = g.op("Slice", ["input_states_2", g.i64([layer]), g.i64([layer + 1]), g.i64([0])])
        scale = 1 / math.sqrt(hidden)
        y, y_h, y_c = g.op("LSTM", [x, g.const(g.random((1, 4 * hidden, hidden), scale), "w"),
                                    g.const(g.random((1, 4 * hidden, hidden), scale), "r"),
                                    g.const(np.zeros((1, 8 * hidden), dtype=np.float32), "b"), "", h, c],
                           outputs=3, hidden_size=hidden)
        x = g.op("Squeeze", [y, g.i64([1])])
        states[1].append(y_h)
        states[2].append(y_c)
    for index, parts in states.items():
        g.op("Concat", parts, axis=0)
        g.nodes[-1].output[0] = f"output_states_{index}"
    prediction = g.linear(g.op("Transpose", [x], perm=[1, 0, 2]), hidden, JOINT)
    heard = g.linear(g.op("Transpose", ["encoder_outputs"], perm=[0, 2, 1]), WIDTH, JOINT)
    joint = g.op("Relu", [g.op("Add", [g.op("Unsqueeze", [heard, g.i64([2])]),
                                       g.op("Unsqueeze", [prediction, g.i64([1])])])])
    logits = g.linear(joint, JOINT, vocabulary + DURATIONS, bias=False)
    # Random logits would never pick the blank out of 8193; a bias makes it win about every other step, as
    # speech does between words.
    bias = np.zeros(vocabulary + DURATIONS, dtype=np.float32)
    bias[TOKENS] = 2.0
    g.op("Add", [logits, g.const(bias, "b")])
    g.nodes[-1].output[0] = "outputs"
    return g.model("decoder_joint",
                   [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["B", WIDTH, 1]),
                    helper.make_tensor_value_info("targets", TensorProto.INT32, ["B", 1]),
                    helper.make_tensor_value_info("target_length", TensorProto.INT32, ["B"]),
                    helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, [2, "B", hidden]),
                    helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [2, "B", hidden])],
                   [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", 1, 1, vocabulary + DURATIONS]),
                    helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, [2, "B", hidden]),
                    helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, [2, "B", hidden])])


def save_beside(model, folder, name, minimum):
    """The graph in `name`, its weights in `name`.data, the graph grown to `minimum` bytes."""
    onnx.checker.check_model(model)
    path = os.path.join(folder, name)
    # onnx appends external data to a file already there: a second run would double it and keep the old bytes.
    if os.path.exists(path + ".data"):
        os.remove(path + ".data")
    onnx.save(model, path, save_as_external_data=True, all_tensors_to_one_file=True, location=name + ".data",
              size_threshold=1024)
    pad(model, minimum)
    onnx.save(model, path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    model = preprocessor()
    onnx.checker.check_model(model)
    onnx.save(pad(model, 139764), os.path.join(folder, "nemo128.onnx"))
    save_beside(encoder(), folder, "encoder-model.int8.onnx", 955592)
    save_beside(decoder_joint(), folder, "decoder_joint-model.int8.onnx", 8586)
    tokens = [f"\u2581w{i}" for i in range(TOKENS)] + ["<blk>"]
    with open(os.path.join(folder, "vocab.txt"), "w", encoding="utf-8", newline="\n") as out:
        out.write(vocab_text(tokens, 93939))
    with open(os.path.join(folder, "stamp"), "w") as stamp:
        stamp.write("ok\n")


if __name__ == "__main__":
    main()

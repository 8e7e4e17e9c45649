#!/usr/bin/env python3
"""Writes tiny Parakeet TDT and Canary models with the real tensor interface and scripted outputs.

The preprocessor passes samples through as one feature channel and the encoder passes them on as frames, so a
test chooses, sample by sample, which scripted row the decoder reads. The TDT decoder-joint answers the logits
of table row (frame value, last token); the Canary decoder answers row (language slot, sequence length) and
keeps the fed ids as its cache.

usage: make_models.py OUT_DIR
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]
NAN = float("nan")

# ---- Parakeet TDT -------------------------------------------------------------------------------------

TDT_VOCAB = ["<unk>", "\u2581Hal", "lo", "\u2581Welt", "\u2581the", "o", "<blk>"]
V = len(TDT_VOCAB)
BLANK = 6
DURATIONS = 6  # one more than the real models, so that an index above 4 can be scripted
HAL, LO, WELT, THE, O = 1, 2, 3, 4, 5


def tdt_rows():
    """rows[r][target] = logits (V token logits + DURATIONS duration logits)."""

    def logit(choices, duration):
        row = np.full(V + DURATIONS, -10.0, dtype=np.float32)
        for token, value in choices.items():
            row[token] = value
        row[V + duration] = 5.0
        return row

    def const(choices, duration):
        return [logit(choices, duration) for _ in range(V)]

    rows = {}
    rows[0] = const({BLANK: 5.0}, 1)  # silence
    rows[1] = const({HAL: 5.0}, 1)
    rows[2] = [logit({BLANK: 5.0}, 3) if t == LO else logit({LO: 5.0}, 0) for t in range(V)]
    rows[3] = [logit({BLANK: 5.0}, 1) if t == WELT else logit({WELT: 5.0}, 0) for t in range(V)]
    rows[4] = const({THE: 5.0}, 0)  # never blank, never advances by itself
    rows[5] = const({HAL: 5.0, LO: 5.0, WELT: NAN}, 1)  # a tie, and a NaN that must not win
    rows[6] = const({THE: 5.0}, 1)
    rows[7] = const({BLANK: 5.0}, 5)  # duration index above 4
    all_nan = np.full(V + DURATIONS, NAN, dtype=np.float32)
    all_nan[V:] = -10.0
    all_nan[V + 1] = 5.0
    rows[8] = [all_nan.copy() for _ in range(V)]
    rows[9] = const({THE: 5.0, HAL: 4.8}, 1)
    rows[10] = [logit({LO: 4.5, WELT: 5.0}, 1) if t == HAL else logit({BLANK: 5.0}, 1) for t in range(V)]
    rows[11] = [logit({HAL: 5.0}, 1) if t == BLANK else logit({BLANK: 5.0}, 1) for t in range(V)]
    rows[12] = [logit({O: 5.0, LO: 4.5}, 1) if t == HAL else logit({BLANK: 5.0}, 1) for t in range(V)]
    count = max(rows) + 1
    table = np.zeros((count * V, V + DURATIONS), dtype=np.float32)
    for r, per_target in rows.items():
        for t, row in enumerate(per_target):
            table[r * V + t] = row
    return table


def i64(name, values):
    return numpy_helper.from_array(np.array(values, dtype=np.int64), name)


def pad(model, minimum):
    """Grows the file to exactly `minimum` bytes through its documentation text: the download plan
    checks some files at their exact size."""
    size = len(model.SerializeToString())
    if size >= minimum:
        return model
    # The text costs its length plus a tag byte and its length's varint; shrink it until it fits.
    length = minimum - size
    for _ in range(8):
        if length <= 0:
            break
        model.doc_string = " " * length
        grown = len(model.SerializeToString())
        if grown == minimum:
            return model
        length -= grown - minimum
    raise ValueError(f"cannot pad the model to {minimum} bytes")


def save(model, path, minimum=0):
    onnx.checker.check_model(model)
    pad(model, minimum)
    onnx.save(model, path)


def preprocessor():
    nodes = [
        helper.make_node("Unsqueeze", ["waveforms", "axis1"], ["features"]),
        helper.make_node("Identity", ["waveforms_lens"], ["features_lens"]),
    ]
    graph = helper.make_graph(
        nodes, "nemo128",
        [helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, ["B", "N"]),
         helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, ["B"])],
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, ["B", 1, "N"]),
         helper.make_tensor_value_info("features_lens", TensorProto.INT64, ["B"])],
        [i64("axis1", [1])])
    return helper.make_model(graph, opset_imports=OPSET)


def tdt_encoder():
    # outputs [B, 2, T]: channel 0 the samples, channel 1 a constant that a wrong axis swap would read.
    nodes = [
        helper.make_node("Mul", ["audio_signal", "zero"], ["zeros"]),
        helper.make_node("Add", ["zeros", "half"], ["halves"]),
        helper.make_node("Concat", ["audio_signal", "halves"], ["outputs"], axis=1),
        helper.make_node("Identity", ["length"], ["encoded_lengths"]),
    ]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["B", 1, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["B"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", 2, "T"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["B"])],
        [numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero"),
         numpy_helper.from_array(np.array(0.5, dtype=np.float32), "half")])
    return helper.make_model(graph, opset_imports=OPSET)


def spoken_encoder():
    """Any sound (a sample above 0.01) becomes the frames of "Hallo Welt", silence no frame that speaks:
    dictation tests hear a fixed sentence from real audio through the real decoder."""
    script = np.array([[[1, 2, 0, 0, 0, 3]]], dtype=np.float32)
    nodes = [
        helper.make_node("Abs", ["audio_signal"], ["magnitudes"]),
        helper.make_node("ReduceMax", ["magnitudes"], ["loudest"], keepdims=0),
        helper.make_node("Greater", ["loudest", "floor"], ["heard"]),
        helper.make_node("Cast", ["heard"], ["gate"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["script", "gate"], ["spoken"]),
        helper.make_node("Concat", ["spoken", "halves"], ["outputs"], axis=1),
        helper.make_node("Identity", ["frames"], ["encoded_lengths"]),
    ]
    graph = helper.make_graph(
        nodes, "spoken_encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["B", 1, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["B"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 2, 6]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, [1])],
        [numpy_helper.from_array(script, "script"),
         numpy_helper.from_array(np.full((1, 1, 6), 0.5, dtype=np.float32), "halves"),
         numpy_helper.from_array(np.array(0.01, dtype=np.float32), "floor"),
         i64("frames", [6])])
    return helper.make_model(graph, opset_imports=OPSET)


def tdt_decoder_joint():
    table = tdt_rows()
    nodes = [
        helper.make_node("Slice", ["encoder_outputs", "s_start", "s_end", "s_axes"], ["frame0"]),
        helper.make_node("Reshape", ["frame0", "shape1"], ["frame_value"]),
        helper.make_node("Cast", ["frame_value"], ["row"], to=TensorProto.INT64),
        helper.make_node("Reshape", ["targets", "shape1"], ["target32"]),
        helper.make_node("Cast", ["target32"], ["target"], to=TensorProto.INT64),
        helper.make_node("Mul", ["row", "vocab_size"], ["row_base"]),
        helper.make_node("Add", ["row_base", "target"], ["index"]),
        helper.make_node("Gather", ["table", "index"], ["picked"], axis=0),
        helper.make_node("Reshape", ["picked", "out_shape"], ["outputs"]),
        helper.make_node("Add", ["input_states_1", "one"], ["output_states_1"]),
        helper.make_node("Identity", ["input_states_2"], ["output_states_2"]),
    ]
    graph = helper.make_graph(
        nodes, "decoder_joint",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["B", 2, 1]),
         helper.make_tensor_value_info("targets", TensorProto.INT32, ["B", 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, ["B"]),
         helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, [2, "B", 3]),
         helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [2, "B", 3])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, V + DURATIONS]),
         helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, [2, "B", 3]),
         helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, [2, "B", 3])],
        [numpy_helper.from_array(table, "table"),
         i64("s_start", [0, 0, 0]), i64("s_end", [1, 1, 1]), i64("s_axes", [0, 1, 2]),
         i64("shape1", [1]), i64("vocab_size", [V]), i64("out_shape", [1, 1, 1, V + DURATIONS]),
         numpy_helper.from_array(np.array(1.0, dtype=np.float32), "one")])
    return helper.make_model(graph, opset_imports=OPSET)


def vocab_text(tokens, minimum=0):
    text = "".join(f"{t} {i}\n" for i, t in enumerate(tokens))
    # Lines of a single field are ignored by the reader: they only bring the file to its exact size.
    while minimum - len(text.encode()) >= 128:
        text += "#" * 63 + "\n"
    remaining = minimum - len(text.encode())
    if remaining > 0:
        text += "#" * (remaining - 1) + "\n"
    return text


# ---- Canary -------------------------------------------------------------------------------------------

CANARY_VOCAB = ["<unk>", "\u2581", "<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>",
                "<|en|>", "<|de|>", "<|pt|>", "<|pnc|>", "<|noitn|>", "<|notimestamp|>", "<|nodiarize|>",
                "<|endoftext|>", "\u2581Guten", "\u2581Tag", "\u2581Hello", "<|bg|>"]
CV = len(CANARY_VOCAB)
EOS = 12
GUTEN, TAG, HELLO = 13, 14, 15
SLOTS = {5: 0, 6: 1, 7: 2, 16: 3}  # en, de, pt, bg
MAX_STEPS = 1100
LAYERS, HIDDEN = 2, 4


def canary_table():
    table = np.full((len(SLOTS) * MAX_STEPS, CV), -10.0, dtype=np.float32)

    def script(slot, tokens):
        for s, token in enumerate(tokens, start=10):
            table[slot * MAX_STEPS + s, token] = 5.0
        table[slot * MAX_STEPS + 10 + len(tokens):(slot + 1) * MAX_STEPS, EOS] = 5.0

    script(0, [HELLO, TAG, GUTEN, HELLO])          # en: four pieces
    script(1, [GUTEN, TAG, 6])                      # de: "Guten Tag", then a language token
    table[2 * MAX_STEPS:3 * MAX_STEPS, TAG] = 5.0   # pt: never ends
    table[3 * MAX_STEPS + 10, GUTEN] = 5.0          # bg: a tie goes to the higher id
    table[3 * MAX_STEPS + 10, TAG] = 5.0
    table[3 * MAX_STEPS + 11:4 * MAX_STEPS, EOS] = 5.0
    return table


def canary_encoder():
    nodes = [
        helper.make_node("Transpose", ["audio_signal"], ["encoder_embeddings"], perm=[0, 2, 1]),
        helper.make_node("Squeeze", ["audio_signal", "axis1"], ["flat"]),
        helper.make_node("Mul", ["flat", "zero"], ["zeros"]),
        helper.make_node("Add", ["zeros", "onef"], ["ones"]),
        helper.make_node("Cast", ["ones"], ["encoder_mask"], to=TensorProto.INT64),
    ]
    graph = helper.make_graph(
        nodes, "canary_encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["B", 1, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["B"])],
        [helper.make_tensor_value_info("encoder_embeddings", TensorProto.FLOAT, ["B", "T", 1]),
         helper.make_tensor_value_info("encoder_mask", TensorProto.INT64, ["B", "T"])],
        [i64("axis1", [1]), numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero"),
         numpy_helper.from_array(np.array(1.0, dtype=np.float32), "onef")])
    return helper.make_model(graph, opset_imports=OPSET)


def canary_decoder():
    slot_map = np.zeros(CV, dtype=np.int64)
    for token, slot in SLOTS.items():
        slot_map[token] = slot
    nodes = [
        # The fed ids, as floats, become [LAYERS, 1, k, HIDDEN] and are appended to the cache.
        helper.make_node("Cast", ["input_ids"], ["ids_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["ids_f", "axis_last"], ["ids_3"]),
        helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
        helper.make_node("Slice", ["ids_shape", "one_start", "one_end"], ["k"]),
        helper.make_node("Concat", ["layers", "k", "hidden"], ["new_shape_tail"], axis=0),
        helper.make_node("Concat", ["one", "new_shape_tail"], ["expand_shape_raw"], axis=0),
        helper.make_node("Expand", ["ids_3", "expand_shape_raw"], ["ids_4"]),  # [1, L?]: broadcast below
        helper.make_node("Reshape", ["ids_4", "mems_like"], ["new_mems"]),
        helper.make_node("Concat", ["decoder_mems", "new_mems"], ["decoder_hidden_states"], axis=2),
        # Sequence length so far, and the language slot read from positions 5 and 6 of the sequence.
        helper.make_node("Shape", ["decoder_hidden_states"], ["hs_shape"]),
        helper.make_node("Slice", ["hs_shape", "two_start", "two_end"], ["seq_len"]),
        helper.make_node("Slice", ["decoder_hidden_states", "p5_start", "p5_end", "p_axes"], ["p5"]),
        helper.make_node("Slice", ["decoder_hidden_states", "p6_start", "p6_end", "p_axes"], ["p6"]),
        helper.make_node("Reshape", ["p5", "shape1"], ["p5f"]),
        helper.make_node("Reshape", ["p6", "shape1"], ["p6f"]),
        helper.make_node("Cast", ["p5f"], ["lang"], to=TensorProto.INT64),
        helper.make_node("Equal", ["p5f", "p6f"], ["same"]),
        helper.make_node("Cast", ["same"], ["same_i"], to=TensorProto.INT64),
        helper.make_node("Gather", ["slot_map", "lang"], ["slot_raw"], axis=0),
        helper.make_node("Mul", ["slot_raw", "same_i"], ["slot"]),
        helper.make_node("Mul", ["slot", "max_steps"], ["slot_base"]),
        helper.make_node("Add", ["slot_base", "seq_len"], ["index"]),
        helper.make_node("Gather", ["table", "index"], ["row"], axis=0),
        helper.make_node("Reshape", ["row", "row_shape"], ["row3"]),
        # [1, k, V]: every position gets the row; only the last one is read.
        helper.make_node("Concat", ["one", "k", "vocab"], ["logits_shape"], axis=0),
        helper.make_node("Expand", ["row3", "logits_shape"], ["logits"]),
    ]
    graph = helper.make_graph(
        nodes, "canary_decoder",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "k"]),
         helper.make_tensor_value_info("encoder_embeddings", TensorProto.FLOAT, [1, "T", 1]),
         helper.make_tensor_value_info("encoder_mask", TensorProto.INT64, [1, "T"]),
         helper.make_tensor_value_info("decoder_mems", TensorProto.FLOAT, [LAYERS, 1, "past", HIDDEN])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "k", CV]),
         helper.make_tensor_value_info("decoder_hidden_states", TensorProto.FLOAT, [LAYERS, 1, "total", HIDDEN])],
        [i64("axis_last", [2]), i64("one_start", [1]), i64("one_end", [2]), i64("layers", [LAYERS]),
         i64("hidden", [HIDDEN]), i64("one", [1]),
         i64("mems_like", [LAYERS, 1, -1, HIDDEN]),
         i64("two_start", [2]), i64("two_end", [3]),
         i64("p5_start", [0, 0, 4, 0]), i64("p5_end", [1, 1, 5, 1]),
         i64("p6_start", [0, 0, 5, 0]), i64("p6_end", [1, 1, 6, 1]), i64("p_axes", [0, 1, 2, 3]),
         i64("shape1", [1]), numpy_helper.from_array(slot_map, "slot_map"), i64("max_steps", [MAX_STEPS]),
         numpy_helper.from_array(canary_table(), "table"), i64("row_shape", [1, 1, CV]), i64("vocab", [CV])])
    return helper.make_model(graph, opset_imports=OPSET)


def write(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, (model, minimum) in files.items():
        if isinstance(model, str):
            with open(os.path.join(folder, name), "w", encoding="utf-8", newline="\n") as out:
                out.write(model)
        else:
            save(model, os.path.join(folder, name), minimum)


def main():
    out = sys.argv[1]
    write(os.path.join(out, "tdt"), {
        "nemo128.onnx": (preprocessor(), 0),
        "encoder-model.onnx": (tdt_encoder(), 0),
        "decoder_joint-model.onnx": (tdt_decoder_joint(), 0),
        "vocab.txt": (vocab_text(TDT_VOCAB), 0),
    })
    # The Razed Azurar layout at the minimum sizes a complete folder has; the two ".data" files are made
    # sparse by the tests.
    write(os.path.join(out, "razed"), {
        "nemo128.onnx": (preprocessor(), 139764),
        "encoder-model.int8.onnx": (tdt_encoder(), 955592),
        "decoder_joint-model.int8.onnx": (tdt_decoder_joint(), 8586),
        "vocab.txt": (vocab_text(TDT_VOCAB, 93939), 0),
    })
    write(os.path.join(out, "spoken"), {
        "nemo128.onnx": (preprocessor(), 139764),
        "encoder-model.int8.onnx": (spoken_encoder(), 955592),
        "decoder_joint-model.int8.onnx": (tdt_decoder_joint(), 8586),
        "vocab.txt": (vocab_text(TDT_VOCAB, 93939), 0),
    })
    write(os.path.join(out, "canary"), {
        "nemo128.onnx": (preprocessor(), 0),
        "encoder-model.onnx": (canary_encoder(), 0),
        "decoder-model.onnx": (canary_decoder(), 0),
        "vocab.txt": (vocab_text(CANARY_VOCAB), 0),
    })
    with open(os.path.join(out, "stamp"), "w") as stamp:
        stamp.write("ok\n")


if __name__ == "__main__":
    main()

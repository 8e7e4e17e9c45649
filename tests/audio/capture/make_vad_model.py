#!/usr/bin/env python3
"""Writes energy_vad.onnx: a voice-activity model with the Silero v5 interface (input [1, 576], state
[2, 1, 128] and sr in; output [1, 1] and stateN out) that calls a window speech when its mean square is
above 1e-4 (about -40 dBFS) and silence otherwise. It lets a test run hours of speech-like signal through
the detector in seconds; what it checks is the detector's bookkeeping, not the model's judgement.

usage: make_vad_model.py OUT_FILE
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def main(out):
    constants = [
        numpy_helper.from_array(np.array(1e-4, dtype=np.float32), "threshold"),
        numpy_helper.from_array(np.array(1e5, dtype=np.float32), "steepness"),
    ]
    nodes = [
        helper.make_node("Mul", ["input", "input"], ["squares"]),
        helper.make_node("ReduceMean", ["squares"], ["mean_square"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["mean_square", "threshold"], ["above"]),
        helper.make_node("Mul", ["above", "steepness"], ["logit"]),
        helper.make_node("Sigmoid", ["logit"], ["output"]),
        helper.make_node("Identity", ["state"], ["stateN"]),
    ]
    graph = helper.make_graph(
        nodes,
        "energy_vad",
        [
            helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 576]),
            helper.make_tensor_value_info("state", TensorProto.FLOAT, [2, 1, 128]),
            helper.make_tensor_value_info("sr", TensorProto.INT64, []),
        ],
        [
            helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1]),
            helper.make_tensor_value_info("stateN", TensorProto.FLOAT, [2, 1, 128]),
        ],
        constants,
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="parvolen-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, out)


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/python3
"""PP-OCRv4's ONNX graphs rewritten once so that OpenCV 4.6's DNN importer takes them.

rewrite_graphs.py SOURCE_DIR OUTPUT_DIR

Detection: a Clip with min and max as inputs becomes a Clip with them as attributes.
Recognition: the input fixed to 1x3x48x320 (the width is patched at load: OUTPUT_DIR/rec.width holds
the byte offset of its varint in the file), and the LayerNorm scales and shifts (Mul/Add with a
1-D constant on a [1, T, C] tensor) made initializers broadcast along axis 2.
"""
import shutil
import sys

import onnx
from onnx import helper, numpy_helper

BASE_WIDTH = 320


def constants(graph):
    return {n.output[0]: n for n in graph.node if n.op_type == "Constant"}


def scalar_of(node):
    return float(numpy_helper.to_array(node.attribute[0].t).reshape(-1)[0])


def rewrite_detection(model):
    graph = model.graph
    consts = constants(graph)
    for node in graph.node:
        if node.op_type != "Clip" or len(node.input) != 3:
            continue
        low, high = scalar_of(consts[node.input[1]]), scalar_of(consts[node.input[2]])
        del node.input[1:]
        node.attribute.extend([helper.make_attribute("min", low), helper.make_attribute("max", high)])
    used = {name for n in graph.node for name in n.input}
    for node in [n for n in graph.node if n.op_type == "Constant" and n.output[0] not in used]:
        graph.node.remove(node)


def set_width(model, width):
    dims = model.graph.input[0].type.tensor_type.shape.dim
    dims[0].Clear()
    dims[0].dim_value = 1
    dims[3].Clear()
    dims[3].dim_value = width


def rewrite_recognition(model):
    graph = model.graph
    set_width(model, BASE_WIDTH)
    consts = constants(graph)
    moved = set()
    for node in graph.node:
        if node.op_type not in ("Mul", "Add"):
            continue
        for name in node.input:
            if name not in consts:
                continue
            array = numpy_helper.to_array(consts[name].attribute[0].t)
            if array.ndim == 1 and array.size > 1:
                node.attribute.append(helper.make_attribute("axis", 2))
                moved.add(name)
    if len(moved) != 19:
        sys.exit(f"rewrite_graphs: expected 19 LayerNorm constants in the recognition graph, found {len(moved)}")
    for name in sorted(moved):
        node = consts[name]
        graph.initializer.append(numpy_helper.from_array(numpy_helper.to_array(node.attribute[0].t), name))
        graph.node.remove(node)


def width_offset(model):
    """The byte offset of the input width's varint: the one byte that differs between two widths."""
    set_width(model, BASE_WIDTH)
    first = model.SerializeToString()
    set_width(model, BASE_WIDTH + 1)
    second = model.SerializeToString()
    set_width(model, BASE_WIDTH)
    diff = [i for i, (a, b) in enumerate(zip(first, second)) if a != b]
    if len(first) != len(second) or len(diff) != 1:
        sys.exit("rewrite_graphs: the recognition width is not one varint in the file")
    return diff[0]


def main():
    source, output = sys.argv[1], sys.argv[2]
    det = onnx.load(f"{source}/ch_PP-OCRv4_det_infer.onnx")
    rewrite_detection(det)
    onnx.save(det, f"{output}/det.onnx")
    rec = onnx.load(f"{source}/ch_PP-OCRv4_rec_infer.onnx")
    rewrite_recognition(rec)
    offset = width_offset(rec)
    onnx.save(rec, f"{output}/rec.onnx")
    with open(f"{output}/rec.width", "w", encoding="ascii") as out:
        out.write(f"{offset} {BASE_WIDTH}\n")
    shutil.copyfile(f"{source}/ppocr_keys_v1.txt", f"{output}/keys.txt")


if __name__ == "__main__":
    main()

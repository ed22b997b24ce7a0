#!/usr/bin/python3
"""Writes tiny speech models that the real sherpa-onnx library loads and runs, for tests and benchmarks.

Every model is a few linear layers over 80-dimensional fbank features with random weights from a fixed
seed, so the output is a short, repeatable text and not speech recognition. Each carries the metadata the
library's loader for its family reads.

Usage: make_stt_models.py OUT_DIR

Folders written below OUT_DIR (file names are the installed names of the engine they stand in for):
  zipformer/              streaming LSTM transducer under the zipformer file names
  nemotron/               the same model under the nemotron file names
  zipformer-missing-key/  the zipformer folder whose encoder lacks the required metadata key "T"
  offline-transducer/     an offline transducer (encoder.onnx, decoder.onnx, joiner.onnx, tokens.txt)
  sensevoice/             a CTC model with the SenseVoice inputs and metadata (model.int8.onnx)
  paraformer/             a model with the Paraformer inputs, outputs and metadata (model.int8.onnx)
  punct/                  a CT-Transformer punctuation model (model.onnx)
  tones/zipformer/        a streaming transducer under the zipformer file names that hears tones: a low tone
                          (about 300 Hz) is "h", a high one (about 3000 Hz) "i", silence nothing, so 0.5 s low
                          then 0.5 s high decodes to "hi"
  tones/sensevoice/       the same rule as a SenseVoice CTC model (model.int8.onnx, tokens.txt)
"""

import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
FEAT = 80
DIM = 8
CONTEXT = 2
TOKENS = ["<blk>", "你", "好", "世", "界", "早", "上", "晚", "安", "我", "们", "是", "的", "人", "天", "中"]
VOCAB = len(TOKENS)
INT64_MAX = 2**63 - 1

rng = np.random.default_rng(20240117)


def weight(name, *shape, scale=1.0):
    return numpy_helper.from_array((rng.standard_normal(shape) * scale).astype(np.float32), name)


def const_i64(name, values):
    return numpy_helper.from_array(np.array(values, dtype=np.int64), name)


def save(graph, path, meta):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="voxquill-tiny-models")
    model.ir_version = 7
    for key, value in meta.items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = str(value)
    onnx.checker.check_model(model)
    with open(path, "wb") as f:
        f.write(model.SerializeToString())


def write_tokens(path, tokens):
    with open(path, "w", encoding="utf-8") as f:
        for i, t in enumerate(tokens):
            f.write(f"{t} {i}\n")


def subsample_nodes(src, dst):
    # Every 4th frame along the time axis.
    return [helper.make_node("Slice", [src, "ss_start", "ss_end", "ss_axis", "ss_step"], [dst])]


def subsample_inits():
    return [const_i64("ss_start", [0]), const_i64("ss_end", [INT64_MAX]), const_i64("ss_axis", [1]),
            const_i64("ss_step", [4])]


def decoder_graph():
    y = helper.make_tensor_value_info("y", TensorProto.INT64, ["N", CONTEXT])
    out = helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", DIM])
    nodes = [helper.make_node("Gather", ["embedding", "y"], ["emb"]),
             helper.make_node("ReduceSum", ["emb", "axis1"], ["decoder_out"], keepdims=0)]
    return helper.make_graph(nodes, "decoder", [y], [out],
                             [weight("embedding", VOCAB, DIM), const_i64("axis1", [1])])


def joiner_graph():
    enc = helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", DIM])
    dec = helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", DIM])
    out = helper.make_tensor_value_info("logit", TensorProto.FLOAT, ["N", VOCAB])
    nodes = [helper.make_node("Add", ["encoder_out", "decoder_out"], ["sum"]),
             helper.make_node("Tanh", ["sum"], ["act"]),
             helper.make_node("MatMul", ["act", "w_out"], ["logit"])]
    return helper.make_graph(nodes, "joiner", [enc, dec], [out], [weight("w_out", DIM, VOCAB, scale=3.0)])


def lstm_encoder_graph(w_in=None, bias=None):
    """The encoder: every 4th frame times w_in (random when not given), plus bias when given."""
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", FEAT])
    h = helper.make_tensor_value_info("h", TensorProto.FLOAT, [1, "N", DIM])
    c = helper.make_tensor_value_info("c", TensorProto.FLOAT, [1, "N", DIM])
    out = helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", "T4", DIM])
    next_h = helper.make_tensor_value_info("next_h", TensorProto.FLOAT, [1, "N", DIM])
    next_c = helper.make_tensor_value_info("next_c", TensorProto.FLOAT, [1, "N", DIM])
    inits = [weight("w_in", FEAT, DIM, scale=0.05) if w_in is None else numpy_helper.from_array(w_in, "w_in")]
    if bias is None:
        nodes = [helper.make_node("MatMul", ["xs", "w_in"], ["encoder_out"])]
    else:
        nodes = [helper.make_node("MatMul", ["xs", "w_in"], ["proj"]),
                 helper.make_node("Add", ["proj", "b_in"], ["encoder_out"])]
        inits.append(numpy_helper.from_array(bias, "b_in"))
    nodes = subsample_nodes("x", "xs") + nodes + [
        helper.make_node("Identity", ["h"], ["next_h"]),
        helper.make_node("Identity", ["c"], ["next_c"]),
    ]
    return helper.make_graph(nodes, "encoder", [x, h, c], [out, next_h, next_c], inits + subsample_inits())


def offline_encoder_graph():
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", FEAT])
    x_lens = helper.make_tensor_value_info("x_lens", TensorProto.INT64, ["N"])
    out = helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", "T4", DIM])
    out_lens = helper.make_tensor_value_info("encoder_out_lens", TensorProto.INT64, ["N"])
    nodes = subsample_nodes("x", "xs") + [
        helper.make_node("MatMul", ["xs", "w_in"], ["encoder_out"]),
        helper.make_node("Add", ["x_lens", "three"], ["lens3"]),
        helper.make_node("Div", ["lens3", "four"], ["encoder_out_lens"]),
    ]
    inits = [weight("w_in", FEAT, DIM, scale=0.05), const_i64("three", [3]), const_i64("four", [4])]
    return helper.make_graph(nodes, "encoder", [x, x_lens], [out, out_lens], inits + subsample_inits())


LSTM_META = {"model_type": "lstm", "num_encoder_layers": 1, "T": 20, "decode_chunk_len": 16,
             "rnn_hidden_size": DIM, "d_model": DIM}
NEMOTRON_NAMES = ("encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx")
DECODER_META = {"vocab_size": VOCAB, "context_size": CONTEXT}


def streaming_transducer(folder, encoder, decoder, joiner):
    os.makedirs(folder, exist_ok=True)
    save(lstm_encoder_graph(), os.path.join(folder, encoder), LSTM_META)
    save(decoder_graph(), os.path.join(folder, decoder), DECODER_META)
    save(joiner_graph(), os.path.join(folder, joiner), {})
    write_tokens(os.path.join(folder, "tokens.txt"), TOKENS)


def offline_transducer(folder):
    os.makedirs(folder, exist_ok=True)
    save(offline_encoder_graph(), os.path.join(folder, "encoder.onnx"), {"model_type": "zipformer"})
    save(decoder_graph(), os.path.join(folder, "decoder.onnx"), DECODER_META)
    save(joiner_graph(), os.path.join(folder, "joiner.onnx"), {})
    write_tokens(os.path.join(folder, "tokens.txt"), TOKENS)


def lfr_ctc_graph(name, inputs, extra_outputs, extra_nodes, extra_inits):
    lfr = FEAT * 7
    nodes = [helper.make_node("MatMul", ["x", "w"], ["proj"]),
             helper.make_node("LogSoftmax", ["proj"], ["logits"], axis=-1)] + extra_nodes
    logits = helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", "T", VOCAB])
    return helper.make_graph(nodes, name, inputs, [logits] + extra_outputs,
                             [weight("w", lfr, VOCAB, scale=0.05)] + extra_inits)


def lfr_stats():
    lfr = FEAT * 7
    return ",".join(["0"] * lfr), ",".join(["1"] * lfr)


def sensevoice(folder):
    os.makedirs(folder, exist_ok=True)
    lfr = FEAT * 7
    inputs = [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", lfr]),
              helper.make_tensor_value_info("x_length", TensorProto.INT32, ["N"]),
              helper.make_tensor_value_info("language", TensorProto.INT32, ["N"]),
              helper.make_tensor_value_info("text_norm", TensorProto.INT32, ["N"])]
    neg_mean, inv_stddev = lfr_stats()
    meta = {"vocab_size": VOCAB, "lfr_window_size": 7, "lfr_window_shift": 6, "normalize_samples": 0,
            "with_itn": 14, "without_itn": 15, "lang_auto": 0, "lang_zh": 3, "lang_en": 4, "lang_ja": 11,
            "lang_ko": 12, "lang_yue": 7, "neg_mean": neg_mean, "inv_stddev": inv_stddev}
    save(lfr_ctc_graph("sense_voice", inputs, [], [], []), os.path.join(folder, "model.int8.onnx"), meta)
    write_tokens(os.path.join(folder, "tokens.txt"), TOKENS)


def paraformer(folder):
    os.makedirs(folder, exist_ok=True)
    lfr = FEAT * 7
    inputs = [helper.make_tensor_value_info("speech", TensorProto.FLOAT, ["N", "T", lfr]),
              helper.make_tensor_value_info("speech_lengths", TensorProto.INT32, ["N"])]
    token_num = helper.make_tensor_value_info("token_num", TensorProto.INT32, ["N"])
    # x is the graph's first input under another name: rename it in the nodes.
    nodes = [helper.make_node("Identity", ["speech_lengths"], ["token_num"])]
    graph = lfr_ctc_graph("paraformer", inputs, [token_num], nodes, [])
    for node in graph.node:
        node.input[:] = ["speech" if i == "x" else i for i in node.input]
    neg_mean, inv_stddev = lfr_stats()
    meta = {"vocab_size": VOCAB, "lfr_window_size": 7, "lfr_window_shift": 6, "neg_mean": neg_mean,
            "inv_stddev": inv_stddev}
    save(graph, os.path.join(folder, "model.int8.onnx"), meta)
    # The decoder stops at "</s>": the vocabulary must have it.
    write_tokens(os.path.join(folder, "tokens.txt"), ["<blank>", "<s>", "</s>"] + TOKENS[1:VOCAB - 2])


PUNCT_TOKENS = ["<unk>"] + TOKENS[1:] + ["hello", "world"]
PUNCTUATIONS = ["<unk>", "_", "，", "。", "？", "、"]


def punct(folder):
    os.makedirs(folder, exist_ok=True)
    ids = helper.make_tensor_value_info("inputs", TensorProto.INT32, ["N", "T"])
    lens = helper.make_tensor_value_info("text_lengths", TensorProto.INT32, ["N"])
    out = helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", "T", len(PUNCTUATIONS)])
    nodes = [helper.make_node("Gather", ["table", "inputs"], ["logits"])]
    graph = helper.make_graph(nodes, "ct_transformer", [ids, lens], [out],
                              [weight("table", len(PUNCT_TOKENS), len(PUNCTUATIONS))])
    meta = {"model_type": "ct_transformer", "tokens": "|".join(PUNCT_TOKENS), "vocab_size": len(PUNCT_TOKENS),
            "punctuations": "|".join(PUNCTUATIONS), "unk_symbol": "<unk>"}
    save(graph, os.path.join(folder, "model.onnx"), meta)


# ---- tone models --------------------------------------------------------------------------------------
# Hand-set weights, no random numbers. Each frame's log-mel energies give d = (mean of the bins centred in
# the low band) - (mean of the bins centred in the high band): clearly positive for a low tone, clearly
# negative for a high one, zero for silence (every bin at the energy floor).
TONE_TOKENS = ["<blk>", "h", "i"]
LOW_BAND = (150.0, 600.0)
HIGH_BAND = (1800.0, 5000.0)
TONE_MARGIN = 2.0


def mel(f):
    return 1127.0 * np.log(1.0 + f / 700.0)


def band_weights(high_freq):
    """The 80 weights that turn one frame of log-mel energies into d (bins as kaldi lays them out)."""
    lo, hi = mel(20.0), mel(high_freq)
    delta = (hi - lo) / (FEAT + 1)
    centres = 700.0 * (np.exp((lo + delta * (np.arange(FEAT) + 1)) / 1127.0) - 1.0)
    low = (centres >= LOW_BAND[0]) & (centres <= LOW_BAND[1])
    high = (centres >= HIGH_BAND[0]) & (centres <= HIGH_BAND[1])
    w = np.zeros(FEAT, dtype=np.float32)
    w[low] = 1.0 / low.sum()
    w[high] = -1.0 / high.sum()
    return w


def tone_transducer(folder):
    """Streaming LSTM transducer: the encoder's first two outputs are d - margin and -d - margin; the decoder
    turns a gate off while its token was the last one emitted, so a held tone gives one token."""
    os.makedirs(folder, exist_ok=True)
    vocab = len(TONE_TOKENS)
    w = band_weights(7600.0)
    w_in = np.zeros((FEAT, DIM), dtype=np.float32)
    w_in[:, 0], w_in[:, 1] = w, -w
    bias = np.zeros(DIM, dtype=np.float32)
    bias[0] = bias[1] = -TONE_MARGIN
    encoder = lstm_encoder_graph(w_in, bias)
    save(encoder, os.path.join(folder, "encoder-epoch-99-avg-1.int8.onnx"), LSTM_META)

    emb = np.zeros((vocab, DIM), dtype=np.float32)
    emb[1, 0] = -1000.0  # after "h" the low-tone gate is shut
    emb[2, 1] = -1000.0  # after "i" the high-tone gate is shut
    y = helper.make_tensor_value_info("y", TensorProto.INT64, ["N", CONTEXT])
    dec_out = helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", DIM])
    nodes = [helper.make_node("Slice", ["y", "last_start", "last_end", "last_axis"], ["y_last"]),
             helper.make_node("Gather", ["embedding", "y_last"], ["emb"]),
             helper.make_node("ReduceSum", ["emb", "axis1"], ["decoder_out"], keepdims=0)]
    inits = [numpy_helper.from_array(emb, "embedding"), const_i64("last_start", [CONTEXT - 1]),
             const_i64("last_end", [CONTEXT]), const_i64("last_axis", [1]), const_i64("axis1", [1])]
    decoder = helper.make_graph(nodes, "decoder", [y], [dec_out], inits)
    save(decoder, os.path.join(folder, "decoder-epoch-99-avg-1.onnx"), {"vocab_size": vocab, "context_size": CONTEXT})

    w_out = np.zeros((DIM, vocab), dtype=np.float32)
    w_out[0, 1] = w_out[1, 2] = 10.0
    b_out = np.zeros(vocab, dtype=np.float32)
    enc = helper.make_tensor_value_info("encoder_out", TensorProto.FLOAT, ["N", DIM])
    dec = helper.make_tensor_value_info("decoder_out", TensorProto.FLOAT, ["N", DIM])
    logit = helper.make_tensor_value_info("logit", TensorProto.FLOAT, ["N", vocab])
    nodes = [helper.make_node("Add", ["encoder_out", "decoder_out"], ["sum"]),
             helper.make_node("Tanh", ["sum"], ["act"]),
             helper.make_node("MatMul", ["act", "w_out"], ["scaled"]),
             helper.make_node("Add", ["scaled", "b_out"], ["logit"])]
    joiner = helper.make_graph(nodes, "joiner", [enc, dec], [logit],
                               [numpy_helper.from_array(w_out, "w_out"), numpy_helper.from_array(b_out, "b_out")])
    save(joiner, os.path.join(folder, "joiner-epoch-99-avg-1.int8.onnx"), {})
    write_tokens(os.path.join(folder, "tokens.txt"), TONE_TOKENS)


SENSEVOICE_PREFIX = ["<|zh|>", "<|NEUTRAL|>", "<|Speech|>", "<|woitn|>"]


def tone_sensevoice(folder):
    """SenseVoice CTC: four fixed frames first (the language, emotion, event and normalisation tokens the
    toolkit drops), then per low-frame-rate frame h = d - margin, i = -d - margin, blank 0."""
    os.makedirs(folder, exist_ok=True)
    tokens = ["<blk>"] + SENSEVOICE_PREFIX + ["h", "i"]
    vocab = len(tokens)
    lfr = FEAT * 7
    tok_h, tok_i = tokens.index("h"), tokens.index("i")
    w = np.tile(band_weights(8000.0), 7) / 7.0
    w_ctc = np.zeros((lfr, vocab), dtype=np.float32)
    w_ctc[:, tok_h], w_ctc[:, tok_i] = w, -w
    b_ctc = np.full(vocab, -100.0, dtype=np.float32)
    b_ctc[0] = 0.0
    b_ctc[tok_h] = b_ctc[tok_i] = -TONE_MARGIN
    prefix = np.full((1, len(SENSEVOICE_PREFIX), vocab), -100.0, dtype=np.float32)
    for k in range(len(SENSEVOICE_PREFIX)):
        prefix[0, k, k + 1] = 100.0
    inputs = [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", "T", lfr]),
              helper.make_tensor_value_info("x_length", TensorProto.INT32, ["N"]),
              helper.make_tensor_value_info("language", TensorProto.INT32, ["N"]),
              helper.make_tensor_value_info("text_norm", TensorProto.INT32, ["N"])]
    logits = helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["N", "T4", vocab])
    nodes = [helper.make_node("MatMul", ["x", "w_ctc"], ["proj"]),
             helper.make_node("Add", ["proj", "b_ctc"], ["body"]),
             helper.make_node("Concat", ["prefix", "body"], ["all"], axis=1),
             helper.make_node("LogSoftmax", ["all"], ["logits"], axis=-1)]
    inits = [numpy_helper.from_array(w_ctc, "w_ctc"), numpy_helper.from_array(b_ctc, "b_ctc"),
             numpy_helper.from_array(prefix, "prefix")]
    graph = helper.make_graph(nodes, "sense_voice", inputs, [logits], inits)
    neg_mean, inv_stddev = lfr_stats()
    meta = {"vocab_size": vocab, "lfr_window_size": 7, "lfr_window_shift": 6, "normalize_samples": 0,
            "with_itn": 14, "without_itn": 15, "lang_auto": 0, "lang_zh": 3, "lang_en": 4, "lang_ja": 11,
            "lang_ko": 12, "lang_yue": 7, "neg_mean": neg_mean, "inv_stddev": inv_stddev}
    save(graph, os.path.join(folder, "model.int8.onnx"), meta)
    write_tokens(os.path.join(folder, "tokens.txt"), tokens)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    zip_names = ("encoder-epoch-99-avg-1.int8.onnx", "decoder-epoch-99-avg-1.onnx", "joiner-epoch-99-avg-1.int8.onnx")
    zipformer = os.path.join(out, "zipformer")
    streaming_transducer(zipformer, *zip_names)
    nemotron = os.path.join(out, "nemotron")
    os.makedirs(nemotron, exist_ok=True)
    for src, dst in zip(zip_names + ("tokens.txt",), NEMOTRON_NAMES + ("tokens.txt",)):
        shutil.copyfile(os.path.join(zipformer, src), os.path.join(nemotron, dst))
    missing_dir = os.path.join(out, "zipformer-missing-key")
    shutil.copytree(zipformer, missing_dir, dirs_exist_ok=True)
    without_t = dict(LSTM_META)
    del without_t["T"]
    encoder = onnx.load(os.path.join(zipformer, zip_names[0]))
    del encoder.metadata_props[:]
    for key, value in without_t.items():
        entry = encoder.metadata_props.add()
        entry.key = key
        entry.value = str(value)
    onnx.save(encoder, os.path.join(missing_dir, zip_names[0]))
    offline_transducer(os.path.join(out, "offline-transducer"))
    sensevoice(os.path.join(out, "sensevoice"))
    paraformer(os.path.join(out, "paraformer"))
    punct(os.path.join(out, "punct"))
    tone_transducer(os.path.join(out, "tones", "zipformer"))
    tone_sensevoice(os.path.join(out, "tones", "sensevoice"))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes the tiny GGUF text models of the tests and benchmarks.

Two designs:
- "staircase": attention and feed-forward weights are zero, so each position's hidden state is its token's
  embedding and the next token depends on the current one only. Every token embeds to the start code except
  the reply tokens, which embed to codes of their own; the output row of each reply token matches the code of
  the token before it, and the end-of-generation row matches the last reply token's code. Greedy decoding
  after any prompt thus yields the file's reply exactly (the codes are orthogonal Hadamard rows, so the
  repetition penalty cannot change the winner). An "endless" file closes the chain into a loop.
- "random": normally distributed weights with a large deviation, for structure and determinism checks.

The tokenizer (and chat template, unless replaced) is copied from one of llama.cpp's vocab-only files.
Usage: make_llm_models.py <gguf-py dir> <vocab dir> <out dir> [--bench]
"""
import sys
from pathlib import Path

sys.path.insert(0, sys.argv[1])
import numpy as np  # noqa: E402
import gguf  # noqa: E402
from gguf.quants import quantize  # noqa: E402

VOCAB_DIR = Path(sys.argv[2])
OUT = Path(sys.argv[3])
Q = gguf.GGMLQuantizationType

_vocab_cache = {}


def vocab(name):
    if name not in _vocab_cache:
        r = gguf.GGUFReader(VOCAB_DIR / f"ggml-vocab-{name}.gguf")
        fields = []
        for key, f in r.fields.items():
            if not key.startswith("tokenizer."):
                continue
            main = f.types[0]
            sub = f.types[-1] if main == gguf.GGUFValueType.ARRAY else None
            fields.append((key, f.contents(), main, sub))
        tokens = r.fields["tokenizer.ggml.tokens"].contents()
        eos = int(r.fields["tokenizer.ggml.eos_token_id"].contents())
        _vocab_cache[name] = (fields, tokens, eos)
    return _vocab_cache[name]


def byte_level(text):
    """GPT-2 byte-level spelling of a text (how byte-level BPE vocabularies store tokens)."""
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    table = dict(zip(bs, map(chr, cs)))
    return "".join(table[b] for b in text.encode("utf-8"))


def token_ids(tokens, pieces, byte_level_vocab):
    index = {t: i for i, t in enumerate(tokens)}
    ids = []
    for p in pieces:
        key = byte_level(p) if byte_level_vocab and not p.startswith("<0x") else p
        if key not in index:
            raise SystemExit(f"token {p!r} not in vocabulary")
        ids.append(index[key])
    if len(set(ids)) != len(ids):
        raise SystemExit("reply tokens must be distinct")
    return ids


def hadamard(n):
    h = np.array([[1.0]], dtype=np.float32)
    while h.shape[0] < n:
        h = np.block([[h, h], [h, -h]])
    return h


def write(path, vocab_name, n_embd, n_layer, n_head, tensors_for, template=None, qtype=Q.F32):
    fields, tokens, eos = vocab(vocab_name)
    n_vocab = len(tokens)
    w = gguf.GGUFWriter(str(path), "llama")
    w.add_name(path.stem)
    w.add_context_length(4096)
    w.add_embedding_length(n_embd)
    w.add_block_count(n_layer)
    w.add_feed_forward_length(n_embd * 2)
    w.add_head_count(n_head)
    w.add_head_count_kv(n_head)
    w.add_rope_dimension_count(n_embd // n_head)
    w.add_layer_norm_rms_eps(1e-5)
    w.add_vocab_size(n_vocab)
    for key, value, main, sub in fields:
        if key == "tokenizer.chat_template" and template is not None:
            continue
        w.add_key_value(key, value, main, sub)
    if template:
        w.add_chat_template(template)
    for name, arr, big in tensors_for(n_vocab, eos):
        if big and qtype != Q.F32:
            w.add_tensor(name, quantize(arr, qtype), raw_dtype=qtype)
        else:
            w.add_tensor(name, arr.astype(np.float32))
    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()


def layers(n_embd, n_layer, fill):
    out = []
    for i in range(n_layer):
        p = f"blk.{i}."
        out += [
            (p + "attn_norm.weight", np.ones(n_embd, np.float32), False),
            (p + "ffn_norm.weight", np.ones(n_embd, np.float32), False),
        ]
        for name, shape in (("attn_q", (n_embd, n_embd)), ("attn_k", (n_embd, n_embd)), ("attn_v", (n_embd, n_embd)),
                            ("attn_output", (n_embd, n_embd)), ("ffn_gate", (2 * n_embd, n_embd)),
                            ("ffn_up", (2 * n_embd, n_embd)), ("ffn_down", (n_embd, 2 * n_embd))):
            out.append((p + name + ".weight", fill(shape), False))
    return out


def staircase(path, vocab_name, pieces, endless=False, template=None, qtype=Q.Q8_0):
    _, tokens, _ = vocab(vocab_name)
    byte_level_vocab = vocab_name.startswith("qwen")
    ids = token_ids(tokens, pieces, byte_level_vocab)
    n_embd = 64
    codes = hadamard(n_embd)[1:]  # row 0 is all ones: left out so every code sums to zero
    if len(ids) + 1 > len(codes):
        raise SystemExit("reply too long for the code book")

    def tensors(n_vocab, eos):
        emb = np.tile(codes[0], (n_vocab, 1))
        out = np.zeros((n_vocab, n_embd), np.float32)
        for k, t in enumerate(ids):
            emb[t] = codes[k + 1]
            out[t] = codes[k]  # after code k comes reply token k
        if endless:
            emb[ids[-1]] = codes[0]  # the last reply token starts the chain again
        else:
            out[eos] = codes[len(ids)]
        return [("token_embd.weight", emb, True), ("output_norm.weight", np.ones(n_embd, np.float32), False),
                ("output.weight", out, True)] + layers(n_embd, 1, lambda s: np.zeros(s, np.float32))

    write(path, vocab_name, n_embd, 1, 1, tensors, template, qtype)


def random_model(path, vocab_name, n_embd, n_layer, n_head, std, seed, qtype=Q.F32):
    rng = np.random.default_rng(seed)

    def tensors(n_vocab, eos):
        return [("token_embd.weight", rng.normal(0, std, (n_vocab, n_embd)).astype(np.float32), True),
                ("output_norm.weight", np.ones(n_embd, np.float32), False),
                ("output.weight", rng.normal(0, std, (n_vocab, n_embd)).astype(np.float32), True)] + \
            layers(n_embd, n_layer, lambda s: rng.normal(0, std / np.sqrt(s[1]), s).astype(np.float32))

    write(path, vocab_name, n_embd, n_layer, n_head, tensors, None, qtype)


OUT.mkdir(parents=True, exist_ok=True)
if "--bench" in sys.argv:
    random_model(OUT / "bench-random.gguf", "llama-spm", 256, 4, 4, 2.0, 7, Q.F16)
else:
    staircase(OUT / "qwen-polish.gguf", "qwen2", ["Hello", " world", "."], qtype=Q.Q4_0)
    staircase(OUT / "phi3-bytes.gguf", "phi-3", ["▁Hello", "<0xC3>", "<0xA9>", "▁world", "<0xFF>"])
    staircase(OUT / "plain.gguf", "llama-spm", ["▁Hello", "▁world", "."])
    staircase(OUT / "undetected-template.gguf", "llama-spm", ["▁Hello"], template="{{ mystery_format }}")
    staircase(OUT / "endless.gguf", "llama-spm", ["▁Hello", "▁world"], endless=True)
    random_model(OUT / "random.gguf", "llama-spm", 64, 2, 4, 2.0, 1, Q.Q8_0)
    # Replies of the translation and summary tests.
    staircase(OUT / "label-quotes.gguf", "llama-spm", ["▁translate", ":", "▁\"", "Hello", "▁world", "\""])
    staircase(OUT / "corner-brackets.gguf", "llama-spm", ["「", "Hello", "▁world", "」"])
    staircase(OUT / "curly-quotes.gguf", "llama-spm", ["▁“", "Hello", "▁world", "”"])
    staircase(OUT / "empty-quotes.gguf", "llama-spm", ["▁\"\""])
    # A translation that says the first line of its instructions back.
    staircase(OUT / "echo-instructions.gguf", "llama-spm",
              ["▁Trans", "late", "▁the", "▁input", "▁into", "▁English", "."])
    # A line feed in a reply needs a vocabulary where it is a token of its own, distinct from the prompt's end.
    staircase(OUT / "title-summary.gguf", "qwen2",
              ["Title", ":", " Release", " plan", "\n", "Summary", "：", " They", " discussed", " the", " release",
               "."], qtype=Q.Q4_0)

// The background preparation of the on-device models: each model is checked, then downloaded or loaded once
// per request; a speech engine that fails to load gives way to the next of the chain; the text model is asked
// again when the back end ends up with another one loaded. Progress comes from the download events.
import { useCallback, useEffect, useRef, useState } from "react";
import { bridgeFor } from "../../../bridge/contracts";
import { LatestOnly } from "../../../bridge/order";
import { localSttEngines } from "../../../catalogue/catalogues";
import { useOfflineReadiness } from "../../../catalogue/modelState";
import { tf, t } from "../../../i18n";
import { engineSize, failureOf, failureText, percentage, progressFraction, textModelSize, type Failure } from "./model";

const main = bridgeFor("main");

type Request = "pending" | "done" | Failure;

export interface Preparation {
  percentage: number;
  downloadsComplete: boolean;
  modelReady: boolean;
  textModelReady: boolean;
  engineTitle: string;
  // The failure shown, with its text, and its retry; null when none shows.
  failure: { text: string; retry(): void } | null;
}

const key = (kind: "stt" | "llm", id: string) => `${kind}:${id}`;

function isFailure(r: Request | undefined): r is Failure {
  return typeof r === "object" && r !== null;
}

export function usePreparation(opts: {
  specsIn: boolean;
  confirmed: boolean;
  chain: readonly string[];
  chainIndex: number;
  setChainIndex(i: number): void;
  textModel: string | null;
  hidden: boolean;
}): Preparation {
  const { specsIn, confirmed, chain, chainIndex, setChainIndex, textModel, hidden } = opts;
  const engine = chain[Math.min(chainIndex, chain.length - 1)] ?? "";
  const [requests, setRequests] = useState<Record<string, Request>>({});
  const requested = useRef(new Set<string>());
  const [retry, setRetry] = useState(0);
  const [engineFraction, setEngineFraction] = useState(0);
  const [textFraction, setTextFraction] = useState(0);
  const [observed, setObserved] = useState<{ state: string; loaded: string | null }>({ state: "", loaded: null });
  const lastActed = useRef<string | null>(null);
  const live = useRef(true);
  const readiness = useOfflineReadiness(engine, textModel);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const mark = useCallback((id: string, r: Request) => {
    if (live.current) setRequests((all) => ({ ...all, [id]: r }));
  }, []);

  // Step 1: request what is not yet requested.
  useEffect(() => {
    if (!specsIn || !confirmed) return;
    if (engine && !requested.current.has(key("stt", engine))) {
      const id = key("stt", engine);
      requested.current.add(id);
      mark(id, "pending");
      void main
        .invoke("stt_engine_check", { engine })
        .then((st) => {
          const state = st?.state;
          if (state === "notInstalled") return main.invoke("stt_engine_download", { engine });
          if (state === "downloaded") return main.invoke("stt_engine_load", { engine }).catch(() => Promise.reject({ kind: "load" }));
          return undefined;
        })
        .then(
          () => mark(id, "done"),
          (err: unknown) => mark(id, failureOf(err)),
        );
    }
    if (textModel && !requested.current.has(key("llm", textModel))) {
      const id = key("llm", textModel);
      const variant = textModel;
      requested.current.add(id);
      mark(id, "pending");
      void main
        .invoke("local_llm_installed_variants")
        .then((ids) => {
          if (Array.isArray(ids) && ids.includes(variant)) return main.invoke("local_llm_load", { variant }).catch(() => Promise.reject({ kind: "load" }));
          return main.invoke("local_llm_download", { variant });
        })
        .then(
          () => mark(id, "done"),
          (err: unknown) => mark(id, failureOf(err)),
        );
    }
  }, [specsIn, confirmed, engine, textModel, retry, mark]);

  // Progress of the current models; cleared when they change.
  useEffect(() => {
    setEngineFraction(0);
    setTextFraction(0);
    const listeners = main.listeners();
    void listeners.on("voxquill://stt-engine-download-progress", ({ payload }) => {
      if (payload && payload.engine === engine) setEngineFraction(progressFraction(payload));
    });
    void listeners.on("voxquill://local-llm-download-progress", ({ payload }) => {
      if (payload && payload.variant === textModel) setTextFraction(progressFraction(payload));
    });
    return () => listeners.dispose();
  }, [engine, textModel]);

  // The text model the back end has loaded.
  useEffect(() => {
    const latest = new LatestOnly();
    const query = () =>
      void latest.run(
        () => Promise.all([main.invoke("local_llm_status"), main.invoke("local_llm_loaded_variant")]),
        ([status, loaded]) => setObserved({ state: String(status?.state ?? ""), loaded: typeof loaded === "string" ? loaded : null }),
      );
    const listeners = main.listeners();
    void listeners
      .on("voxquill://local-llm-state", ({ payload }) => {
        if (payload?.state === "ready") query();
        else {
          latest.cancel();
          setObserved({ state: String(payload?.state ?? ""), loaded: null });
        }
      })
      .then(query);
    return () => {
      latest.cancel();
      listeners.dispose();
    };
  }, []);

  const engineReq = requests[key("stt", engine)];
  const textReq = textModel ? requests[key("llm", textModel)] : undefined;
  const speechFailure: Failure | null = isFailure(engineReq) ? engineReq : engineReq === "done" && readiness.sttState === "error" ? { kind: "load" } : null;
  const fallbackActs = speechFailure?.kind === "load" && chainIndex < chain.length - 1;

  // Step 3: an engine that cannot load gives way to the next one.
  useEffect(() => {
    if (fallbackActs) setChainIndex(chainIndex + 1);
  }, [fallbackActs, chainIndex, setChainIndex]);

  // Step 4: the back end ended up with another text model loaded (or failed): ask for ours again, once per
  // observed outcome.
  const loaded = observed.loaded;
  useEffect(() => {
    if (!textModel) return;
    if (loaded === textModel) {
      lastActed.current = null;
      return;
    }
    if (hidden || !readiness.llmReady || textReq !== "done") return;
    const seen = observed.state === "error" ? "error" : String(loaded);
    if (seen === lastActed.current) return;
    lastActed.current = seen;
    requested.current.delete(key("llm", textModel));
    setRetry((n) => n + 1);
  }, [hidden, textModel, readiness.llmReady, textReq, loaded, observed.state]);

  const pct = percentage(specsIn, { ready: readiness.sttReady, fraction: engineFraction }, textModel ? { ready: readiness.llmReady, fraction: textFraction } : null);
  const downloadsComplete = specsIn && readiness.sttReady && readiness.llmReady;
  const modelReady = specsIn && readiness.sttState === "ready" && (!textModel || loaded === textModel);

  const textFailure = isFailure(textReq) && loaded !== textModel ? textReq : null;
  const shownSpeech = fallbackActs ? null : speechFailure;
  const shown = shownSpeech ?? textFailure;
  let failure: Preparation["failure"] = null;
  if (shown) {
    const { text, values } = failureText(shown, shown === shownSpeech ? engineSize(engine) : textModelSize(textModel));
    failure = {
      text: tf(text, { ...values, reason: values.reason ? t(values.reason) : "" }),
      retry: () => {
        const again: string[] = [];
        if (shownSpeech) {
          again.push(key("stt", engine));
          setEngineFraction(0);
        }
        if (textFailure && textModel) {
          again.push(key("llm", textModel));
          setTextFraction(0);
        }
        for (const id of again) requested.current.delete(id);
        setRequests((all) => ({ ...all, ...Object.fromEntries(again.map((id) => [id, "pending" as const])) }));
        setRetry((n) => n + 1);
      },
    };
  }

  return {
    percentage: pct,
    downloadsComplete,
    modelReady,
    textModelReady: !textModel || loaded === textModel,
    engineTitle: localSttEngines.find((e) => e.id === engine)?.title ?? engine,
    failure,
  };
}

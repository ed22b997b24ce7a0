// What the main window last learned about its models, shared by its views for the page's lifetime so a page
// shown again paints at once. It only seeds first paints; every view checks again what it shows.
import { useEffect, useState } from "react";
import { bridgeFor } from "../bridge/contracts";
import type { ModelState, SystemSpecs } from "../bridge/records";

export interface ModelStateCache {
  openaiKey: boolean | undefined;
  groqKey: boolean | undefined;
  stt: Map<string, string>;
  llmVariants: string[] | undefined;
  specs: SystemSpecs | undefined;
}

export const modelStateCache: ModelStateCache = {
  openaiKey: undefined,
  groqKey: undefined,
  stt: new Map(),
  llmVariants: undefined,
  specs: undefined,
};

const main = bridgeFor("main");

export function checkSttEngine(engine: string, callback: (state: ModelState) => void): Promise<void> {
  return main.invoke("stt_engine_check", { engine }).then(
    (state) => {
      if (state && typeof state.state === "string") modelStateCache.stt.set(engine, state.state);
      callback(state);
    },
    () => undefined,
  );
}

export interface OfflineReadiness {
  sttState: string;
  sttReady: boolean;
  llmReady: boolean;
  offlineReady: boolean;
}

const STT_READY = new Set(["ready", "downloaded", "loading"]);

function llmInstalled(variant: string | null | undefined): boolean {
  if (!variant) return true;
  return modelStateCache.llmVariants?.includes(variant) ?? false;
}

// Whether the on-device models of offline mode are usable, kept live while the calling view is mounted.
export function useOfflineReadiness(engine: string, variant: string | null | undefined): OfflineReadiness {
  const [sttState, setSttState] = useState(() => modelStateCache.stt.get(engine) ?? "notInstalled");
  const [llmReady, setLlmReady] = useState(() => llmInstalled(variant));

  useEffect(() => {
    let live = true;
    setSttState(modelStateCache.stt.get(engine) ?? "notInstalled");
    setLlmReady(llmInstalled(variant));
    const readVariants = () => {
      if (!variant) return;
      main.invoke("local_llm_installed_variants").then(
        (ids) => {
          if (!Array.isArray(ids)) return;
          modelStateCache.llmVariants = ids;
          if (live) setLlmReady(ids.includes(variant));
        },
        () => undefined,
      );
    };
    void checkSttEngine(engine, (s) => {
      if (live && typeof s?.state === "string") setSttState(s.state);
    });
    readVariants();
    const listeners = main.listeners();
    void listeners.on("voxquill://stt-engine-state", ({ payload }) => {
      if (!payload || typeof payload.engine !== "string" || typeof payload.model?.state !== "string") return;
      modelStateCache.stt.set(payload.engine, payload.model.state);
      if (payload.engine === engine) setSttState(payload.model.state);
    });
    void listeners.on("voxquill://local-llm-state", ({ payload }) => {
      if (payload && (payload.state === "ready" || payload.state === "downloaded")) readVariants();
    });
    return () => {
      live = false;
      listeners.dispose();
    };
  }, [engine, variant]);

  const sttReady = STT_READY.has(sttState);
  return { sttState, sttReady, llmReady, offlineReady: sttReady && llmReady };
}

let specsLoad: Promise<SystemSpecs | undefined> | null = null;

// The machine's specs, asked of the back end once per page; a failed ask is tried again next time.
export function loadSystemSpecs(): Promise<SystemSpecs | undefined> {
  if (modelStateCache.specs) return Promise.resolve(modelStateCache.specs);
  specsLoad ??= main.invoke("get_system_specs").then(
    (specs) => {
      modelStateCache.specs = specs ?? undefined;
      if (!specs) specsLoad = null;
      return modelStateCache.specs;
    },
    () => {
      specsLoad = null;
      return undefined;
    },
  );
  return specsLoad;
}

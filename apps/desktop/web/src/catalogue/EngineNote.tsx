// The note under the dictation and live-translation pages: where the engines in effect run, or what is
// missing for them to run.
import { useEffect, useState } from "react";
import { bridgeFor } from "../bridge/contracts";
import type { ProviderSettings } from "../bridge/records";
import { t } from "../i18n";
import { defaultCloudSpeechModel } from "./catalogues";
import { modelStateCache, useOfflineReadiness } from "./modelState";

const main = bridgeFor("main");

function Plain({ bold, rest }: { bold: string; rest: string }) {
  return (
    <p style={{ fontSize: 12.5, color: "var(--vq-t3)" }}>
      <b>{t(bold)}</b> {t(rest)}
    </p>
  );
}

function Warning({ text, onClick }: { text: string; onClick?: () => void }) {
  return onClick ? (
    <p style={{ fontSize: 12.5, color: "var(--vq-ink)" }}>
      <button type="button" onClick={onClick} style={{ border: 0, padding: 0, background: "transparent", color: "inherit", font: "inherit", textAlign: "left" }}>
        {t(text)}
      </button>
    </p>
  ) : (
    <p style={{ fontSize: 12.5, color: "var(--vq-ink)" }}>{t(text)}</p>
  );
}

function OfflineNote({ provider, openModels }: { provider: ProviderSettings; openModels: () => void }) {
  const r = useOfflineReadiness(provider.offlineSttEngine ?? "", provider.offlineLlm);
  return r.offlineReady ? (
    <Plain bold="Runs entirely on this Mac." rest="Audio and text never leave this device." />
  ) : (
    <Warning text="On-device models are not installed yet — set them up on the Engine page." onClick={openModels} />
  );
}

type Cloud = { supported: boolean; key: boolean };

function OnlineNote({ provider }: { provider: ProviderSettings }) {
  const model = provider.onlineSttModel || defaultCloudSpeechModel;
  const [cloud, setCloud] = useState<Cloud>({ supported: true, key: true });
  useEffect(() => {
    let live = true;
    setCloud({ supported: true, key: true });
    main.invoke("online_stt_provider", { model }).then(
      (vendor) => {
        if (!live) return;
        if (vendor !== "openai" && vendor !== "groq") {
          setCloud({ supported: false, key: true });
          return;
        }
        main.invoke("cloud_key_status", { provider: vendor }).then(
          (present) => {
            const key = present === true;
            if (vendor === "openai") modelStateCache.openaiKey = key;
            else modelStateCache.groqKey = key;
            if (live) setCloud({ supported: true, key });
          },
          () => {
            if (live) setCloud({ supported: true, key: false });
          },
        );
      },
      () => {
        if (live) setCloud({ supported: false, key: true });
      },
    );
    return () => {
      live = false;
    };
  }, [model]);
  if (!cloud.supported) return <Warning text="Selected online speech model is unsupported — choose a supported model on the Engine page." />;
  if (!cloud.key) return <Warning text="Cloud needs an API key — connect one in Settings › Models" />;
  return <Plain bold="Cloud recognition, highest accuracy." rest="Needs internet and an API key." />;
}

export function EngineNote({ provider, openModels }: { provider: ProviderSettings; openModels: () => void }) {
  if (provider.mode === "offline") return <OfflineNote provider={provider} openModels={openModels} />;
  if (provider.mode === "online") return <OnlineNote provider={provider} />;
  return null;
}

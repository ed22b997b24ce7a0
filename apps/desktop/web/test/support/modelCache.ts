// The models' shared cache emptied, as a fresh page finds it: no key, engine or text model state known yet, no
// machine specs read.
import { modelStateCache } from "../../src/catalogue/modelState";

export function emptyModelCache(): void {
  modelStateCache.openaiKey = undefined;
  modelStateCache.groqKey = undefined;
  modelStateCache.stt.clear();
  modelStateCache.llmVariants = undefined;
  modelStateCache.specs = undefined;
}

// The six catalogues by language code.
import type { Language } from "../languages";
import { de } from "./de";
import { en, type Catalogue } from "./en";
import { es } from "./es";
import { pt } from "./pt";
import { ru } from "./ru";
import { uk } from "./uk";

export type { Catalogue, TranslationKey } from "./en";

export const catalogues: Record<Language, Catalogue> = { en, de, ru, uk, es, pt };

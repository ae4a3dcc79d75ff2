// The sentence for the first fault the back end's configuration parser reports beside a
// refusal's code: what is wrong and on which line. A detail that is not one of the known
// faults, or that would show anything but a line number or a setting's name, gives none.
import type { TranslationKey } from "../../i18n/core/catalogue";
import { translate } from "../../i18n/core/translate";

const SENTENCES: Readonly<Record<string, TranslationKey>> = {
  "too-long": "wireguardFaultTooLong",
  "unknown-section": "wireguardFaultUnknownSection",
  "section-order": "wireguardFaultSectionOrder",
  "outside-section": "wireguardFaultOutsideSection",
  "not-key-value": "wireguardFaultNotKeyValue",
  "repeated-key": "wireguardFaultRepeatedKey",
  "unknown-key": "wireguardFaultUnknownKey",
  "dns-too-long": "wireguardFaultDnsTooLong",
  "bad-number": "wireguardFaultBadNumber",
  "bad-network": "wireguardFaultBadNetwork",
  missing: "wireguardFaultMissing",
  "bad-key": "wireguardFaultBadKey",
  "address-count": "wireguardFaultAddressCount",
  "address-unusable": "wireguardFaultAddressUnusable",
  "allowed-ips-count": "wireguardFaultAllowedIpsCount",
  "mtu-range": "wireguardFaultMtuRange",
  "endpoint-too-long": "wireguardFaultEndpointTooLong",
  "endpoint-host": "wireguardFaultEndpointHost",
  "endpoint-port": "wireguardFaultEndpointPort",
};

// The settings whose absence the parser names.
const REQUIRED = new Set(["PrivateKey", "PublicKey", "Address", "AllowedIPs", "Endpoint"]);

export function configFaultText(error: unknown): string | undefined {
  if (typeof error !== "object" || error === null) return undefined;
  const detail = (error as { detail?: unknown }).detail;
  if (typeof detail !== "object" || detail === null) return undefined;
  const { reason, line, key } = detail as Record<string, unknown>;
  if (typeof reason !== "string" || !Object.hasOwn(SENTENCES, reason)) return undefined;
  const sentence = SENTENCES[reason];
  if (reason === "missing") return typeof key === "string" && REQUIRED.has(key) ? translate(sentence, { key }) : undefined;
  if (reason === "too-long") return translate(sentence);
  return Number.isSafeInteger(line) && (line as number) > 0 ? translate(sentence, { line: line as number }) : undefined;
}

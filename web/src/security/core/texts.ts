// Texts of the security area that the shared catalogue does not hold yet.
import type { Language } from "../../i18n/core/languages";
import { currentLanguage } from "../../i18n/core/translate";

const storedDataTooLarge: Readonly<Record<Language, string>> = {
  en: "Your saved libraries are larger than one automatic copy can hold (4 MiB), so the latest copy could not be written. Kestrovan keeps working with your data; remove servers or commands you no longer need to resume automatic copies and backups.",
  de: "Ihre gespeicherten Bibliotheken sind größer, als eine automatische Kopie aufnehmen kann (4 MiB), daher konnte die letzte Kopie nicht geschrieben werden. Kestrovan arbeitet mit Ihren Daten weiter; entfernen Sie nicht mehr benötigte Server oder Befehle, damit automatische Kopien und Sicherungen wieder möglich sind.",
  ru: "Сохранённые библиотеки больше, чем может вместить одна автоматическая копия (4 МиБ), поэтому последнюю копию не удалось записать. Kestrovan продолжает работать с вашими данными; удалите ненужные серверы или команды, чтобы возобновить автоматические копии и резервное копирование.",
  uk: "Збережені бібліотеки більші, ніж може вмістити одна автоматична копія (4 МіБ), тому останню копію не вдалося записати. Kestrovan і далі працює з вашими даними; видаліть непотрібні сервери або команди, щоб відновити автоматичні копії та резервне копіювання.",
  es: "Sus bibliotecas guardadas superan lo que cabe en una copia automática (4 MiB), por lo que no se pudo escribir la última copia. Kestrovan sigue funcionando con sus datos; elimine los servidores o comandos que ya no necesite para reanudar las copias automáticas y las copias de seguridad.",
  pt: "As suas bibliotecas guardadas excedem o que cabe numa cópia automática (4 MiB), por isso a cópia mais recente não pôde ser gravada. O Kestrovan continua a funcionar com os seus dados; remova os servidores ou comandos de que já não precisa para retomar as cópias automáticas e as cópias de segurança.",
};

// Key `storedDataTooLarge`.
export function storedDataTooLargeText(): string {
  return storedDataTooLarge[currentLanguage()];
}

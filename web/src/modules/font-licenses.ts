// The licence texts of the bundled terminal fonts; loaded when their section opens.
export { fontLicenses, type FontLicense } from "../terminal/font-licenses";

// The form in which the program's link check (open_external) takes an
// address: one of its schemes in lower case at the very start, and no control
// character or double quote anywhere. The page writes schemes in lower case
// before handing an address over, and does not offer as a link what the
// check would refuse anyway.

const SCHEMES = ['https://', 'mailto:', 'ms-settings:'] as const;

// C0 controls, DEL, C1 controls and the double quote.
const REFUSED = /["\u0000-\u001f\u007f-\u009f]/;

/** The address with its scheme in lower case; null when the program would refuse it. */
export function openable_address(url: string): string | null {
  for (const scheme of SCHEMES) {
    if (url.slice(0, scheme.length).toLowerCase() !== scheme) continue;
    const address = scheme + url.slice(scheme.length);
    return REFUSED.test(address) ? null : address;
  }
  return null;
}

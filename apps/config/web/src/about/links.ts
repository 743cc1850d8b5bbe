// The about tab's links: the update service's project links first, then the
// program's own facts, then fixed addresses of the page.

import { WEBSITE } from '../links';
import type { AppInfo, ProjectLinks } from '../store/state';

export const REPOSITORY_URL = 'https://github.com/veilmark/veilmark';
export const MAKER_HOMEPAGE = 'https://veilmark.app/about';
export const MAKER_NAME = 'Veilmark';

export interface AboutLinks {
  homepage: string;
  repository: string;
  docs: string;
  author_url: string;
  author: string;
}

function first(...values: Array<string | null | undefined>): string {
  for (const v of values) if (typeof v === 'string' && v.trim() !== '') return v.trim();
  return '';
}

export function about_links(project: ProjectLinks | null, info: AppInfo | null): AboutLinks {
  return {
    homepage: first(project?.website_url, WEBSITE),
    repository: first(project?.repo_url, info?.website, REPOSITORY_URL),
    docs: first(project?.docs_url, `${WEBSITE}/guide/`),
    author_url: first(project?.author_homepage_url, info?.blog, MAKER_HOMEPAGE),
    author: first(project?.author, info?.author, MAKER_NAME),
  };
}

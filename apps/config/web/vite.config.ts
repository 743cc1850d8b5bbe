/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';

// Templates are compiled here, so the page ships Vue's runtime-only build and
// needs no script-src exception. Every file lands under /assets/ except those
// of public/ (served by exact path by veilmark-config.exe).
export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // A module preload polyfill would be an inline script.
    modulePreload: { polyfill: false },
    target: 'es2022',
    // Only files: data: URLs for fonts or styles would bypass the table.
    assetsInlineLimit: 0,
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
    // Each test file in a process of its own (Vitest's default, kept on
    // purpose: the renderer's linearity test measures its process's CPU
    // time, which worker threads of other files would add to).
    pool: 'forks',
    // Half the cores' worth of test files at once: the tests run beside the
    // native builds and Wine tests (ctest counts config_web_unit as 4
    // processors), and more processes would only wait for a core, each
    // loading its own copy of the modules.
    maxWorkers: '50%',
    minWorkers: 1,
    // A busy machine may take seconds for what takes milliseconds alone,
    // and one four times slower longer again; these bound a test that hangs.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});

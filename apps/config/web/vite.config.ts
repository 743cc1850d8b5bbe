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
    // The tests run beside the native builds and Wine tests: a busy machine
    // may take seconds for what takes milliseconds alone.
    testTimeout: 20000,
  },
});

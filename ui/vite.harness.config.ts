// Test-only build: a page that exposes the bridge, settings and AI modules
// over a mock host so that the page tests can drive them in chromium.
import { defineConfig } from 'vite';
import tailwindcss from '@tailwindcss/vite';
import { resolve } from 'node:path';
import { cspPlugin, servicesFromEnv } from './csp.ts';

const services = servicesFromEnv(process.env);

export default defineConfig({
  base: '/',
  plugins: [tailwindcss(), cspPlugin(services)],
  define: { __SONVEL_SERVICES__: JSON.stringify(services) },
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        harness: resolve(import.meta.dirname, 'tests/harness/harness.html'),
        meetings: resolve(import.meta.dirname, 'tests/harness/meetings.html'),
        knowledge: resolve(import.meta.dirname, 'tests/harness/knowledge.html'),
        app: resolve(import.meta.dirname, 'tests/harness/app.html'),
        workflows: resolve(import.meta.dirname, 'tests/harness/workflows.html'),
      },
    },
  },
});

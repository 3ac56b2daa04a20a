import { defineConfig } from 'vite';
import tailwindcss from '@tailwindcss/vite';
import { resolve } from 'node:path';
import { cspPlugin, servicesFromEnv } from './csp.ts';

const services = servicesFromEnv(process.env);

export default defineConfig({
  base: '/',
  plugins: [tailwindcss(), cspPlugin(services)],
  define: { __SONVEL_SERVICES__: JSON.stringify(services) },
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    target: 'es2022',
    // Every font and image stays a file: no data: URLs for the policy to allow.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        copilot: resolve(import.meta.dirname, 'copilot.html'),
        dictation: resolve(import.meta.dirname, 'dictation.html'),
      },
      output: {
        // Shared runtime, the command and AI module, and the window module
        // become their own scripts, preloaded by the pages that use them.
        manualChunks(id: string) {
          if (/node_modules\/(react|react-dom|scheduler)\//.test(id)) return 'runtime';
          if (/\/src\/(bridge|host|shell\/ai\/|features\/settings\/|shell\/settings|shell\/kv-store)/.test(id)) return 'commands';
          if (/\/src\/(shell\/grip|components\/Spark)/.test(id)) return 'window';
          return undefined;
        },
      },
    },
  },
});

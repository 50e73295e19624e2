// The dev server of the end-to-end test's web app: HTTPS on 127.0.0.1 with the run's own
// certificate, the auth service's stand-in and the driver's report address as middleware.
//   OMBREL_E2E_PORT, OMBREL_E2E_CERT_DIR (cert.pem, key.pem), OMBREL_E2E_ART (reports)
import fs from 'node:fs';
import path from 'node:path';

import {defineConfig} from 'vite';

import {authStandIn} from '../../../../page-api/test/auth-standin.mjs';

const certs = process.env.OMBREL_E2E_CERT_DIR;
const art = process.env.OMBREL_E2E_ART;

function e2eMiddleware() {
  const auth = authStandIn();
  return {
    name: 'ombrel-e2e',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if (req.url.startsWith('/auth/v1/')) return auth.handle(req, res);
        if (req.url === '/quit-now') {
          return res.writeHead(art && fs.existsSync(path.join(art, 'quit-now')) ? 200 : 404).end();
        }
        const report = /^\/report\/([a-z-]+)$/.exec(req.url);
        if (!report || req.method !== 'POST' || !art) return next();
        let body = '';
        req.on('data', (c) => (body += c));
        req.on('end', () => {
          fs.writeFileSync(path.join(art, `${report[1]}.json.tmp`), body);
          fs.renameSync(path.join(art, `${report[1]}.json.tmp`), path.join(art, `${report[1]}.json`));
          fs.appendFileSync(path.join(art, 'auth-requests.txt'), auth.seen.splice(0).join('\n') + '\n');
          res.writeHead(204).end();
        });
      });
    },
  };
}

export default defineConfig({
  clearScreen: false,
  plugins: [e2eMiddleware()],
  server: {
    host: '127.0.0.1',
    port: Number(process.env.OMBREL_E2E_PORT ?? 5173),
    strictPort: true,
    https: certs ? {cert: fs.readFileSync(path.join(certs, 'cert.pem')),
                    key: fs.readFileSync(path.join(certs, 'key.pem'))} : undefined,
  },
});

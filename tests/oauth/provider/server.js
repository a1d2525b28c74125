// The authorization server the OAuth tests sign in against: oidc-provider on 127.0.0.1 with PKCE, the
// device grant, refresh tokens and introspection. Its sign-in and consent screens approve at once as
// ACCOUNT, so a test plays the browser by following the pages it is sent to.
// Usage: node server.js  (prints "listening <issuer>" once it serves; stops on stdin's end)
// Options by environment, for tests that need them:
//   PROVIDER_ACCESS_TOKEN_TTL=<seconds>   access tokens live this long (default 3600)
//   PROVIDER_INTROSPECTOR=<id>:<secret>   a confidential client (a mail server) that may introspect any token
// Lines on stdin: "pause" stops answering (the port refuses connections, what was granted is kept),
// "resume" serves again on the same port; each is acknowledged with "paused" / "resumed" on stdout.
import http from 'node:http';
import Provider from 'oidc-provider';

const ACCOUNT = 'user@example.test';
const CLIENT_ID = 'portwend-test';

const server = http.createServer();
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const issuer = `http://127.0.0.1:${server.address().port}`;

const clients = [];
if (process.env.PROVIDER_INTROSPECTOR) {
  const [id, secret] = process.env.PROVIDER_INTROSPECTOR.split(':');
  clients.push({ client_id: id, client_secret: secret, token_endpoint_auth_method: 'client_secret_basic',
    grant_types: [], response_types: [], redirect_uris: [] });
}

const provider = new Provider(issuer, {
  clients: [...clients, {
    client_id: CLIENT_ID,
    application_type: 'native',
    token_endpoint_auth_method: 'none',
    redirect_uris: ['http://127.0.0.1/callback'],
    grant_types: ['authorization_code', 'refresh_token', 'urn:ietf:params:oauth:grant-type:device_code'],
    response_types: ['code'],
  }],
  features: {
    devInteractions: { enabled: false },
    deviceFlow: { enabled: true },
    introspection: { enabled: true },
    revocation: { enabled: true },
  },
  pkce: { required: () => true },
  issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
  findAccount: async (ctx, id) => ({ accountId: id, claims: async () => ({ sub: id, email: id }) }),
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  ttl: { AccessToken: Number(process.env.PROVIDER_ACCESS_TOKEN_TTL || 3600), DeviceCode: 600, RefreshToken: 86400 },
});

// Why a request was refused, for the test's log (descriptions name no token).
for (const event of ['grant.error', 'authorization.error', 'server_error']) {
  provider.on(event, (ctx, error) => console.error(`${event}: ${error.error_description || error.message} ${error.error_detail || ""}`));
}

async function approve(req, res) {
  const details = await provider.interactionDetails(req, res);
  const grant = details.grantId
    ? await provider.Grant.find(details.grantId)
    : new provider.Grant({ accountId: ACCOUNT, clientId: details.params.client_id });
  grant.addOIDCScope(String(details.params.scope || 'openid'));
  const grantId = await grant.save();
  await provider.interactionFinished(req, res, { login: { accountId: ACCOUNT }, consent: { grantId } },
    { mergeWithLastSubmission: false });
}

const callback = provider.callback();
server.on('request', (req, res) => {
  if (req.url.startsWith('/interaction/')) {
    approve(req, res).catch((error) => { res.statusCode = 500; res.end(String(error)); });
    return;
  }
  callback(req, res);
});

console.log(`listening ${issuer}`);
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));

const port = server.address().port;
let input = '';
process.stdin.on('data', (chunk) => {
  input += chunk;
  for (let end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
    const command = input.slice(0, end).trim();
    input = input.slice(end + 1);
    if (command === 'pause') {
      server.close();
      server.closeAllConnections();
      console.log('paused');
    } else if (command === 'resume') {
      server.listen(port, '127.0.0.1', () => console.log('resumed'));
    }
  }
});

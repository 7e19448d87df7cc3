// Validates glTF files with the Khronos validator: prints each file's counts
// and messages, and exits 1 when any file has an error or a warning.
// usage: node validate.mjs FILE...
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import validator from 'gltf-validator';

let failed = false;
for (const file of process.argv.slice(2)) {
  let data;
  try {
    data = new Uint8Array(await readFile(file));
  } catch (e) {
    console.log(`FAIL ${file}: ${e.message}`);
    failed = true;
    continue;
  }
  const folder = path.dirname(file);
  const report = await validator.validateBytes(data, {
    uri: path.basename(file),
    maxIssues: 100,
    externalResourceFunction: (uri) =>
      readFile(path.join(folder, decodeURIComponent(uri))).then((b) => new Uint8Array(b)),
  });
  const issues = report.issues;
  const bad = issues.numErrors > 0 || issues.numWarnings > 0;
  failed ||= bad;
  console.log(`${bad ? 'FAIL' : 'ok  '} ${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ` +
              `${issues.numInfos} infos, ${issues.numHints} hints`);
  for (const m of issues.messages)
    if (bad || m.severity <= 2) console.log(`    [${['error', 'warning', 'info', 'hint'][m.severity]}] ${m.code} ${m.pointer ?? ''}: ${m.message}`);
}
process.exit(failed ? 1 : 0);

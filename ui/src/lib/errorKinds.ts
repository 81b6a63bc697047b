// Generated from contract/commands.json by scripts/contract-types.mjs (scripts/update-contract at
// the top of the repository runs both); do not edit.

// Every kind code an error record of the core can carry.
export const errorKinds = [
  'notFound', 'permissionDenied', 'alreadyExists', 'notADirectory', 'notEmpty', 'readOnly',
  'noSpace', 'invalidName', 'io', 'invalidPath', 'intoItself', 'unsupported', 'hostKeyChanged',
  'connect', 'authFailed', 'cancelled', 'notConnected', 'notSupported', 'conflict', 'syncConflict',
  'timeout', 'ssh', 'notSignedIn', 'unauthorized', 'network', 'serviceUnavailable', 'http',
  'wrongPassword', 'weakPassword', 'vaultLocked', 'vaultExists', 'orgVaultExists', 'orgKeyChanged',
  'memberKeyChanged', 'noVault', 'keyring', 'crypto', 'revoked', 'deviceLimit', 'quota', 'resolve',
  'tooManyRuns', 'toolUnavailable', 'busy', 'updateSignature', 'updateFailed', 'other',
] as const;
export type ErrorKind = (typeof errorKinds)[number];

// Every cause code an error record can carry: why it failed, where the kind alone does not say.
export const errorCauses = [
  'textHasNul', 'textNotUtf8', 'fileTooLarge', 'browserNotOpened', 'listenerFailed',
  'signInRefused', 'noSignInCode', 'unreadableAnswer', 'noBrowser', 'plainHttpServer', 'isFolder',
  'notAFile', 'connectionRefused', 'connectionTimedOut', 'hostUnreachable', 'hostNotFound',
  'missingValue', 'badPort', 'includeTooDeep', 'includeLoop', 'tooManyIncludes', 'matchSkipped',
  'includeUnread', 'sshRefusesLines', 'answerTooLarge',
] as const;
export type ErrorCause = (typeof errorCauses)[number];

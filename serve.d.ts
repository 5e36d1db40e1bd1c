export * from './lib/serve';

export interface CloudRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string | string[] | undefined>;
  body: any;
  raw: Buffer;
}
export interface CloudAnswer {
  status?: number;
  json?: unknown;
  body?: string | Buffer;
  headers?: Record<string, string>;
  delayMs?: number;
}
export interface Cloud {
  port: number;
  url: string;
  requests: CloudRequest[];
  wsMessages: unknown[];
  route(method: string, path: string, handler: (r: CloudRequest) => CloudAnswer | void | Promise<CloudAnswer | void>): void;
  unroute(method: string, path: string): void;
  wsSend(message: unknown): void;
  readonly wsClients: number;
  close(): Promise<void>;
}
export function startCloud(options?: { port?: number }): Promise<Cloud>;
